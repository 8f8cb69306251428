# Helpers for end-to-end tests of the real binary on a terminal under tmux.
# Source it, then call cw_setup. Each test script gets its own tmux server
# (socket cw<pid>) and its own scratch directory, both removed at exit.
#
#   cw_run [NAME=VALUE ...] -- COMMAND   start COMMAND in an 80x25 pane
#   cw_wait_for TEXT [SECONDS]            wait until TEXT is on the screen
#   cw_wait_for_row N TEXT [SECONDS]      wait until row N is exactly TEXT
#   cw_wait_exit [SECONDS]                wait for the pane's command to end; prints its exit status
#   cw_screen / cw_screen_colours        the screen as text / with SGR sequences (capture-pane -e)
#   cw_style_runs N                       row N's colours as "FROM-TO STYLE" runs of cells
#   cw_row N                              row N (1-based) of the screen as text
#   cw_keys KEY...                        tmux send-keys (key names or -l literal text, -H hex bytes)
#   cw_cursor                             "COLUMN ROW VISIBLE", 1-based, VISIBLE 1 or 0
#   cw_wait_cursor "COLUMN ROW VISIBLE" [SECONDS]  wait until the cursor is so
#   cw_read_cells                         the screen's glyphs and colours, cell by cell, into CW_CELL
#   cw_check NAME COMMAND...              runs COMMAND, counts and reports a pass or a failure
#   cw_finish                             prints "N passed, N failed" and exits non-zero on a failure
#   cw_shared_copy PROGRAM                a copy of PROGRAM any user may run; prints its path
#
# CHIMEWELL_BIN is the door, CHIMEWELL_HOSTFILES the host-file tool,
# CHIMEWELL_SOURCE_DIR the source tree.

set -u

CW_BIN=${CHIMEWELL_BIN:?CHIMEWELL_BIN must name the chimewell binary}
CW_HOSTFILES=${CHIMEWELL_HOSTFILES:-}
CW_PASSED=0
CW_FAILED=0

cw_setup() {
  command -v tmux >/dev/null 2>&1 || { echo "tmux is needed for this test" >&2; exit 1; }
  CW_SOCKET="cw$$"
  CW_TMP=$(mktemp -d "${TMPDIR:-/tmp}/chimewell-e2e.XXXXXX")
  CW_CONF="$CW_TMP/tmux.conf"
  # Programs copied for checks run as another user (cw_shared_copy).
  CW_SHARED=$(mktemp -d /tmp/chimewell-shared.XXXXXX)
  chmod 755 "$CW_SHARED"
  # Each test's doors serve their consoles here, apart from any other run's.
  export CHIMEWELL_RUN_DIR="$CW_TMP/run"
  # and log nowhere unless a test asks (the machine's syslog is not theirs).
  export CHIMEWELL_LOG=none
  cat >"$CW_CONF" <<'EOF'
set -g default-terminal tmux-256color
set -g status off
set -g history-limit 0
set -sg escape-time 0
EOF
  trap cw_cleanup EXIT
}

cw_cleanup() {
  tmux -L "$CW_SOCKET" kill-server >/dev/null 2>&1 || true
  rm -rf "$CW_TMP" "$CW_SHARED"
}

# A check run as another user needs a program that user can reach, and the
# build tree may lie where only its owner may go (a private home, a 0700
# folder): the copy goes to a folder of its own under /tmp that anyone may
# enter and read.
cw_shared_copy() {
  local copy
  copy="$CW_SHARED/$(basename "$1")"
  if [ ! -e "$copy" ]; then
    cp "$1" "$copy" && chmod 755 "$copy" || return 1
  fi
  echo "$copy"
}

cw_tmux() { tmux -L "$CW_SOCKET" -f "$CW_CONF" "$@"; }

# Starts a fresh pane (any earlier one is ended) running COMMAND under bash
# with the given environment, LANG set to a UTF-8 locale.
cw_run() {
  local envs=(-e LANG=C.UTF-8 -e LC_ALL=C.UTF-8)
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    envs+=(-e "$1")
    shift
  done
  [ "${1:-}" = "--" ] && shift
  cw_end_server
  rm -f "$CW_TMP/status"
  # The pane stays alive after the command, so that tmux's notice of a dead
  # pane never scrolls what the command left on the screen.
  local script="bash -c $(printf '%q' "$*"); echo \$? >$(printf '%q' "$CW_TMP/status"); exec sleep 3600"
  # Under load a server that was just told to end may still take the new
  # session's connection and then go away with it; start again in that case.
  local tries=0
  until cw_tmux new-session -d -s door -x 80 -y 25 "${envs[@]}" "$script" 2>"$CW_TMP/tmux.err"; do
    tries=$((tries + 1))
    if [ $tries -ge 20 ]; then
      cat "$CW_TMP/tmux.err" >&2
      return 1
    fi
    cw_end_server
  done
}

# Ends this test's tmux server and waits until it has gone.
cw_end_server() {
  local pid waited=0
  pid=$(cw_tmux display-message -p '#{pid}' 2>/dev/null) || pid=""
  cw_tmux kill-server >/dev/null 2>&1 || true
  [ -n "$pid" ] || return 0
  # Gone, or a zombie (where nothing reaps orphans).
  while [ $waited -lt 50 ] && [ -r "/proc/$pid/stat" ] && [ "$(sed 's/.*) //' "/proc/$pid/stat" | cut -c1)" != Z ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
}

cw_screen() { cw_tmux capture-pane -p -t door; }
cw_screen_colours() { cw_tmux capture-pane -p -e -t door; }
cw_row() { cw_screen | sed -n "${1}p"; }
cw_keys() { cw_tmux send-keys -t door "$@"; }

cw_cursor() {
  cw_tmux display-message -p -t door '#{cursor_x} #{cursor_y} #{cursor_flag}' |
    awk '{ print $1 + 1, $2 + 1, $3 }'
}

cw_wait_for() {
  local text=$1 limit=${2:-10} waited=0
  while ! cw_screen | grep -qF -- "$text"; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting for: $text" >&2
      cw_screen | sed 's/^/  | /' >&2
      return 1
    fi
  done
}

# Waits until row N of the screen is exactly TEXT (trailing blanks cut).
cw_wait_for_row() {
  local n=$1 text=$2 limit=${3:-10} waited=0
  while [ "$(cw_row "$n")" != "$text" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting for row $n to be: $text" >&2
      cw_screen | sed 's/^/  | /' >&2
      return 1
    fi
  done
}

# The exit status of the pane's command, once it has ended.
cw_wait_exit() {
  local limit=${1:-10} waited=0
  while [ ! -s "$CW_TMP/status" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting for the command to end" >&2
      return 1
    fi
  done
  cat "$CW_TMP/status"
}

# True while the pane's command runs.
cw_running() { [ ! -e "$CW_TMP/status" ]; }

# Host files for a local session on node 1 in DIR (made if missing).
cw_host_files() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "${CW_HOSTFILES:?CHIMEWELL_HOSTFILES must name chimewell-hostfiles}" "$@" "$dir" >/dev/null
}

cw_check() {
  local name=$1
  shift
  if "$@"; then
    CW_PASSED=$((CW_PASSED + 1))
    echo "ok: $name"
  else
    CW_FAILED=$((CW_FAILED + 1))
    echo "FAILED: $name"
  fi
}

cw_finish() {
  echo "$CW_PASSED passed, $CW_FAILED failed"
  [ "$CW_FAILED" -eq 0 ]
}

# The colours of row N (1-based) as runs of cells, one "FROM-TO STYLE" line
# per run, all 80 columns: STYLE lists the SGR attributes in force, flags
# first (1 bold, 4 underline, 5 blink, 7 reverse), then the foreground and the
# background as SGR numbers (38;5;n / 48;5;n for 256 colours), or "-" when
# nothing is set. capture-pane -e carries attributes from row to row, so the
# screen is read from the top.
cw_style_runs() {
  cw_tmux capture-pane -p -e -N -t door | perl -CS -Mutf8 -e '
    my $want = shift;
    my (%flag, $fg, $bg);
    my $row = 0;
    while (my $line = <STDIN>) {
      chomp $line;
      $row++;
      my ($col, @styles) = (0);
      while (length $line) {
        if ($line =~ s/^\e\[([0-9;]*)m//) {
          my @p = split /;/, ($1 eq "" ? "0" : $1);
          while (@p) {
            my $n = shift @p;
            if ($n == 0) { %flag = (); undef $fg; undef $bg; }
            elsif ($n == 1 || $n == 4 || $n == 5 || $n == 7) { $flag{$n} = 1; }
            elsif ($n == 22) { delete $flag{1}; }
            elsif ($n == 24) { delete $flag{4}; }
            elsif ($n == 25) { delete $flag{5}; }
            elsif ($n == 27) { delete $flag{7}; }
            elsif ($n == 38 || $n == 48) {
              my $kind = shift @p; my $v = $n . ";" . $kind . ";" . shift @p;
              if ($n == 38) { $fg = $v } else { $bg = $v }
            }
            elsif ($n == 39) { undef $fg; }
            elsif ($n == 49) { undef $bg; }
            elsif (($n >= 30 && $n <= 37) || ($n >= 90 && $n <= 97)) { $fg = $n; }
            elsif (($n >= 40 && $n <= 47) || ($n >= 100 && $n <= 107)) { $bg = $n; }
          }
        } elsif ($line =~ s/^\e[^\e]*?[A-Za-z]//) {
        } else {
          $line =~ s/^(.)//s;
          my @s = (sort(keys %flag), defined $fg ? $fg : (), defined $bg ? $bg : ());
          push @styles, @s ? join(";", @s) : "-";
        }
      }
      next unless $row == $want;
      my $from = 0;
      for my $i (0 .. $#styles) {
        if ($i == $#styles || $styles[$i + 1] ne $styles[$from]) {
          printf "%d-%d %s\n", $from + 1, $i + 1, $styles[$from];
          $from = $i + 1;
        }
      }
    }' "$1"
}

# Waits until cw_cursor answers "COLUMN ROW VISIBLE".
cw_wait_cursor() {
  local want=$1 limit=${2:-5} waited=0
  while [ "$(cw_cursor)" != "$want" ]; do
    sleep 0.05
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 20)) ]; then
      echo "cursor at $(cw_cursor), not $want" >&2
      return 1
    fi
  done
}

# Reads the screen with its colours into the associative array CW_CELL:
# CW_CELL[ROW,COLUMN] (1-based) is "FG BG FLAGS GLYPH", FG and BG the
# terminal's colour numbers (0-7 normal, 8-15 bright, up to 255 for the
# 256-colour forms, d for the default), FLAGS the letters of the renditions
# on (b bold, f faint, i italic, u underline, k blink, r reverse, h hidden,
# s struck) or "-", GLYPH the character. Cells past a row's end are absent.
# Fails on an escape sequence other than SGR.
cw_read_cells() {
  declare -gA CW_CELL=()
  local LC_ALL=C.UTF-8  # characters, not bytes
  local fg=d bg=d flags="" row=0 col line text seq params p k sorted letter
  local -a ps
  while IFS= read -r line; do
    row=$((row + 1))
    col=0
    while [ -n "$line" ]; do
      if [ "${line:0:1}" = $'\e' ]; then
        seq=${line%%m*}
        params=${seq#$'\e['}
        if [ "$seq" = "$line" ] || [ "$params" = "$seq" ] || [[ ! $params =~ ^[0-9:\;]*$ ]]; then
          echo "cw_read_cells: not an SGR sequence on row $row: $(printf '%q' "${line:0:12}")" >&2
          return 1
        fi
        line=${line#"$seq"m}
        IFS=';' read -ra ps <<<"$params"
        [ ${#ps[@]} -eq 0 ] && ps=(0)
        for ((k = 0; k < ${#ps[@]}; k++)); do
          p=${ps[k]:-0}
          case $p in
            0) fg=d bg=d flags="" ;;
            1) flags+=b ;; 2) flags+=f ;; 3) flags+=i ;; 4:0) flags=${flags//u/} ;; 4 | 4:*) flags+=u ;;
            5 | 6) flags+=k ;;
            7) flags+=r ;; 8) flags+=h ;; 9) flags+=s ;;
            22) flags=${flags//[bf]/} ;; 23) flags=${flags//i/} ;; 24) flags=${flags//u/} ;;
            25) flags=${flags//k/} ;; 27) flags=${flags//r/} ;; 28) flags=${flags//h/} ;; 29) flags=${flags//s/} ;;
            3[0-7]) fg=$((p - 30)) ;; 9[0-7]) fg=$((p - 90 + 8)) ;; 39) fg=d ;;
            4[0-7]) bg=$((p - 40)) ;; 10[0-7]) bg=$((p - 100 + 8)) ;; 49) bg=d ;;
            38 | 48)
              if [ "${ps[k + 1]:-}" = 5 ]; then
                [ "$p" = 38 ] && fg=${ps[k + 2]:-?} || bg=${ps[k + 2]:-?}
                k=$((k + 2))
              else
                [ "$p" = 38 ] && fg=rgb || bg=rgb
                k=$((k + 4))
              fi
              ;;
            *) flags+="?$p" ;;
          esac
        done
        # Each rendition once, in a fixed order.
        sorted=""
        for letter in b f i u k r h s; do [[ $flags == *$letter* ]] && sorted+=$letter; done
        [[ $flags == *\?* ]] && sorted+="?${flags#*\?}"
        flags=$sorted
      else
        text=${line%%$'\e'*}
        line=${line#"$text"}
        for ((k = 0; k < ${#text}; k++)); do
          col=$((col + 1))
          CW_CELL[$row,$col]="$fg $bg ${flags:--} ${text:k:1}"
        done
      fi
    done
  done < <(cw_screen_colours)
}

# A free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# True once something listens on 127.0.0.1:PORT (without connecting to it,
# which would take the door's one caller).
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -q "^ *[0-9]*: 0100007F:$hex 00000000:0000 0A " /proc/net/tcp
}
