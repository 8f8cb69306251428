/*
 * Exercises the platform's file calls on real files in a scratch directory that the fixture makes
 * for each test and offers as drive D. The first tests cover path mapping, DOS error numbers,
 * record files and text files. The rest concern ReplaceFile, judged by the contents, mode, owner,
 * inode and directory listing it leaves after kills, through symlinks and where permissions are
 * missing. Where root would pass the mode checks, the call runs in a forked child that gives up
 * root.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace {

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/chimewell-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    platform::sim::SimOptions options;
    options.environment["CHIMEWELL_DRIVE_D"] = dir_;
    platform::sim::StartSimMachine(options);
  }
  // Without root this needs write permission on every directory that still holds something, so a
  // test that takes it away must give it back before it ends.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns. Parent directories are not made.
  void Make(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string dir_;
};

}  // namespace

TEST_F(FilesTest, DosPathsMapOntoTheHost) {
  std::filesystem::create_directories(dir_ + "/Nodes/three");
  Make("Nodes/three/config.3", "x");
  // The host names are in mixed case, and the DOS ones differ from them in case, in separators or
  // in both. A path may start with the drive or with the host directory itself.
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"D:\\NODES\\THREE\\CONFIG.3", dir_ + "/Nodes/three/config.3"},  // case matched per component
      {"d:/nodes\\three/Config.3", dir_ + "/Nodes/three/config.3"},
      {dir_ + "\\Nodes\\three\\config.3", dir_ + "/Nodes/three/config.3"},
      {dir_ + "//Nodes/three/NEW.FILE", dir_ + "/Nodes/three/NEW.FILE"},  // absent: as written
  };
  for (const Case& c : cases) EXPECT_EQ(platform::HostPathOf(c.dos), c.host) << c.dos;
  EXPECT_TRUE(platform::FileExists("D:\\NODES\\THREE\\CONFIG.3"));
  EXPECT_FALSE(platform::FileExists("D:\\NODES\\THREE"));  // a directory is not a file
}

// A missing last component gives file not found, a missing directory before it gives path not
// found.
TEST_F(FilesTest, ErrorsAreDosNumbers) {
  platform::RecordFile file;
  EXPECT_EQ(platform::OpenRecordFile(file, dir_ + "/absent", 10, platform::FileSharing::DenyNone),
            platform::DosFileNotFound);
  EXPECT_EQ(platform::OpenRecordFile(file, dir_ + "/no/such/dir/file", 10, platform::FileSharing::DenyNone),
            platform::DosPathNotFound);
  platform::TextFile text;
  EXPECT_EQ(platform::AppendTextFile(text, dir_ + "/absent"), platform::DosFileNotFound);
  EXPECT_EQ(platform::ReplaceFile(dir_ + "/no/such/file", "x", 1), platform::DosPathNotFound);
}

TEST_F(FilesTest, ShortRecordIsReadPastEnd) {
  // Nine bytes are one short of the ten-byte record: opening succeeds and the shortfall shows up
  // only at the read.
  Make("short", std::string(9, 'a'));
  platform::RecordFile file;
  ASSERT_EQ(platform::OpenRecordFile(file, dir_ + "/short", 10, platform::FileSharing::Compatibility), 0);
  char record[10];
  EXPECT_EQ(platform::ReadRecord(file, record), platform::DosReadPastEnd);
  EXPECT_EQ(platform::CloseRecordFile(file), 0);
}

TEST_F(FilesTest, ReadOnlyFileOpensForReadingAndRefusesWrites) {
  Make("ro", std::string(10, 'a'));
  ::chmod((dir_ + "/ro").c_str(), 0444);
  platform::RecordFile file;
  ASSERT_EQ(platform::OpenRecordFile(file, dir_ + "/ro", 10, platform::FileSharing::DenyNone), 0);
  char record[10];
  EXPECT_EQ(platform::ReadRecord(file, record), 0);
  // Root may write despite mode 0444, so the refusal can be expected only from other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(platform::WriteRecord(file, record), platform::DosAccessDenied);
  }
  platform::CloseRecordFile(file);
}

TEST_F(FilesTest, TextFileBuffersAndAppends) {
  platform::TextFile text;
  ASSERT_EQ(platform::CreateTextFile(text, dir_ + "/CAP"), 0);
  std::string big(10000, 'x');
  ASSERT_EQ(platform::WriteText(text, big.data(), big.size()), 0);
  ASSERT_EQ(platform::WriteText(text, "end", 3), 0);
  ASSERT_EQ(platform::CloseTextFile(text), 0);
  ASSERT_EQ(platform::AppendTextFile(text, dir_ + "/cap"), 0);  // case matched
  ASSERT_EQ(platform::WriteText(text, "+", 1), 0);
  ASSERT_EQ(platform::CloseTextFile(text), 0);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/CAP"), 10004u);
  EXPECT_EQ(platform::CloseTextFile(text), platform::DosFileNotOpen);
}

TEST_F(FilesTest, ReplaceFileSwapsWholeContentsAndKeepsMode) {
  Make("rec", "old contents");
  ::chmod((dir_ + "/rec").c_str(), 0600);
  ASSERT_EQ(platform::ReplaceFile(dir_ + "/REC", "new", 3), 0);
  std::ifstream in(dir_ + "/rec");
  // The extra parentheses keep this from being parsed as the declaration of a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  struct stat st;
  ::stat((dir_ + "/rec").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One entry means that "REC" reached the existing "rec" and that no temporary stayed behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// --- The atomic replace of a record file and the faults it once had ----------

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Directory order is unspecified, so the names are sorted by byte: a leading dot comes before
// capitals, capitals before small letters. Dot files are listed too, which lets leftover
// temporaries show.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr uid_t NobodyId = 65534;

// Runs body in a child process as the unprivileged user "nobody" when the
// tests run as root (root bypasses the modes these faults are about), as the
// present user otherwise; answers body's result.
int AsUnprivileged(const std::function<int()>& body, std::vector<gid_t> groups = {}) {
  // Only the child drops its rights, as a process cannot take root back after setuid. An
  // expectation that fails inside body would be lost with the child, so body has to report through
  // its return value.
  pid_t child = ::fork();
  if (child == 0) {
    // Groups go first and the user last: once setuid has run, the process may no longer change its
    // groups.
    if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(NobodyId) != 0 ||
                             ::setuid(NobodyId) != 0))
      ::_exit(250);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status carries eight bits, so body's result must lie within 0 to 255. 250 stands for a
  // failed drop of rights and 255 for a child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Both have the same length, so a mixture of the two would not show in the size, only in the
// letters.
const std::string NewRecord(1453, 'N');
const std::string OldRecord(1453, 'o');

}  // namespace

TEST_F(FilesTest, KillDuringTheWriteBackLeavesNoTemporaryForGood) {
  std::filesystem::create_directory(dir_ + "/node");
  const std::string node = dir_ + "/node";
  Make("node/SXDOOR.3", OldRecord);
  // What a write-back killed before its rename leaves, of this node and of others.
  Make("node/.SXDOOR.3.a1B2c3", "torn");
  // Shares the beginning ".SXDOOR.3" with node 3's leftovers, so clearing by that prefix alone
  // would delete it.
  Make("node/.SXDOOR.31.a1B2c3", "node 31's");
  Make("node/.SXDOOR.3", "not a temporary");
  // One being written right now by another run: it holds the lock on it.
  Make("node/.SXDOOR.3.Live01", "being written");
  int live = ::open((node + "/.SXDOOR.3.Live01").c_str(), O_RDWR);
  ASSERT_GE(live, 0);
  // flock belongs to the open file description, so the lock also holds against another open of the
  // file within this same process.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_EQ(platform::ReplaceFile(node + "/SXDOOR.3", NewRecord.data(), NewRecord.size()), 0);
  EXPECT_EQ(Slurp(node + "/SXDOOR.3"), NewRecord);
  EXPECT_EQ(Entries(node), (std::vector<std::string>{".SXDOOR.3", ".SXDOOR.3.Live01", ".SXDOOR.31.a1B2c3", "SXDOOR.3"}));
  EXPECT_EQ(Slurp(node + "/.SXDOOR.3.Live01"), "being written");
  ::close(live);

  // Its writer gone, the next run clears it.
  ASSERT_EQ(platform::ReplaceFile(node + "/SXDOOR.3", NewRecord.data(), NewRecord.size()), 0);
  EXPECT_EQ(Entries(node), (std::vector<std::string>{".SXDOOR.3", ".SXDOOR.31.a1B2c3", "SXDOOR.3"}));
}

TEST_F(FilesTest, KilledWriteBacksAreClearedByTheNextOneAndNeverTearTheRecord) {
  const std::string path = dir_ + "/SXDOOR.7";
  Make("SXDOOR.7", OldRecord);
  // Each round kills the writer 700 microseconds later than the one before, from 0 up to 13300, so
  // that the kills land at different points of a replace.
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
      ::close(ready[0]);
      for (long i = 0;; ++i) {
        if (platform::ReplaceFile(path, NewRecord.data(), NewRecord.size()) != 0) ::_exit(1);
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    // The byte arrives after the first complete replace. If the writer exits early, the read
    // returns 0 because no write end is left open, and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(round * 700));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    std::string record = Slurp(path);
    ASSERT_TRUE(record == NewRecord || record == OldRecord) << "round " << round << ": " << record.size();
  }
  ASSERT_EQ(platform::ReplaceFile(path, NewRecord.data(), NewRecord.size()), 0);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"SXDOOR.7"}));
}

TEST_F(FilesTest, SymlinkedDoorFileIsWrittenWhereTheLinkPoints) {
  std::filesystem::create_directories(dir_ + "/shared/nodes");
  std::filesystem::create_directory(dir_ + "/node");
  Make("shared/nodes/SXDOOR.3", OldRecord);
  ::chmod((dir_ + "/shared/nodes/SXDOOR.3").c_str(), 0640);
  // A relative link to a link: both are followed.
  ASSERT_EQ(::symlink("../shared/nodes/SXDOOR.3", (dir_ + "/node/link").c_str()), 0);
  // SXDOOR.3 leads to link, and link to ../shared/nodes/SXDOOR.3, which is resolved from the
  // directory holding the link, not from the working directory.
  ASSERT_EQ(::symlink("link", (dir_ + "/node/SXDOOR.3").c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat((dir_ + "/shared/nodes/SXDOOR.3").c_str(), &before), 0);

  ASSERT_EQ(platform::ReplaceFile(dir_ + "/node/sxdoor.3", NewRecord.data(), NewRecord.size()), 0);
  struct stat link;
  ASSERT_EQ(::lstat((dir_ + "/node/SXDOOR.3").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(Slurp(dir_ + "/shared/nodes/SXDOOR.3"), NewRecord);
  struct stat after;
  ASSERT_EQ(::stat((dir_ + "/shared/nodes/SXDOOR.3").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole beside the target, not rewritten in place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir_ + "/shared/nodes"), (std::vector<std::string>{"SXDOOR.3"}));
  EXPECT_EQ(Entries(dir_ + "/node"), (std::vector<std::string>{"SXDOOR.3", "link"}));

  // A link whose target is gone makes the target, not a plain file in its place.
  std::filesystem::remove(dir_ + "/shared/nodes/SXDOOR.3");
  ASSERT_EQ(platform::ReplaceFile(dir_ + "/node/SXDOOR.3", NewRecord.data(), NewRecord.size()), 0);
  ASSERT_EQ(::lstat((dir_ + "/node/SXDOOR.3").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(Slurp(dir_ + "/shared/nodes/SXDOOR.3"), NewRecord);
}

TEST_F(FilesTest, UnwritableDirectoryRewritesTheWritableFileInPlace) {
  // The door's user may write SXDOOR.3 but may not make files beside it.
  const std::string node = dir_ + "/node";
  std::filesystem::create_directory(node);
  Make("node/SXDOOR.3", OldRecord + "tail the BBS left");  // longer than the record
  ::chmod(dir_.c_str(), 0755);
  ::chmod(node.c_str(), 0555);
  // The file goes to nobody while the directory, mode 0555, stays root's: the child can write the
  // one but add nothing to the other.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((node + "/SXDOOR.3").c_str(), NobodyId, NobodyId), 0);
  }
  struct stat before;
  ASSERT_EQ(::stat((node + "/SXDOOR.3").c_str(), &before), 0);

  // The child can reach the file only because dir_ was opened to 0755 above; mkdtemp makes it
  // 0700.
  EXPECT_EQ(AsUnprivileged([&] { return platform::ReplaceFile(node + "/SXDOOR.3", NewRecord.data(), NewRecord.size()); }),
            0);
  // The old text was 1470 bytes, so the 17 beyond the record must be cut off.
  EXPECT_EQ(Slurp(node + "/SXDOOR.3"), NewRecord);
  struct stat after;
  ASSERT_EQ(::stat((node + "/SXDOOR.3").c_str(), &after), 0);
  // The same inode shows that the file was rewritten in place; a rename would have brought a new
  // one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(Entries(node), (std::vector<std::string>{"SXDOOR.3"}));
  ::chmod(node.c_str(), 0755);
}

TEST_F(FilesTest, RewrittenDoorFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Make("SXDOOR.3", OldRecord);
  const std::string path = dir_ + "/SXDOOR.3";
  ASSERT_EQ(::chown(path.c_str(), NobodyId, NobodyId), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  // Root makes the new file here, so without a step that hands it over it would end up root's.
  ASSERT_EQ(platform::ReplaceFile(path, NewRecord.data(), NewRecord.size()), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(Slurp(path), NewRecord);
  EXPECT_EQ(st.st_uid, NobodyId);
  EXPECT_EQ(st.st_gid, NobodyId);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // The BBS's user may still write it.
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(AsUnprivileged([&] { return ::access(path.c_str(), W_OK) == 0 ? 0 : 1; }), 0);

  // A door that may not give the file away still keeps its group, through
  // which the BBS's user writes it.
  const gid_t bbsGroup = 4242;
  const std::string node = dir_ + "/node";
  std::filesystem::create_directory(node);
  Make("node/SXDOOR.3", OldRecord);
  ASSERT_EQ(::chown(node.c_str(), 0, bbsGroup), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0775), 0);
  ASSERT_EQ(::chown((node + "/SXDOOR.3").c_str(), 0, bbsGroup), 0);
  ASSERT_EQ(::chmod((node + "/SXDOOR.3").c_str(), 0660), 0);
  // The child's main group is 65534 and bbsGroup only a supplementary one. A file it creates in
  // this directory starts in the main group, but its owner may move it to a group it belongs to.
  EXPECT_EQ(AsUnprivileged([&] { return platform::ReplaceFile(node + "/SXDOOR.3", NewRecord.data(), NewRecord.size()); },
                           {bbsGroup}),
            0);
  ASSERT_EQ(::stat((node + "/SXDOOR.3").c_str(), &st), 0);
  EXPECT_EQ(Slurp(node + "/SXDOOR.3"), NewRecord);
  EXPECT_EQ(st.st_uid, NobodyId);  // only root could have kept the owner
  EXPECT_EQ(st.st_gid, bbsGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(FilesTest, ReadOnlyDoorFileIsRefusedBeforeAnythingIsWritten) {
  ::chmod(dir_.c_str(), 0777);  // the directory would take a replacement
  // Root could write a 0444 file, so in the first row the refusal has to come from a look at the
  // mode, not from a failed open.
  struct Case {
    const char* what;
    mode_t mode;
    bool unprivileged;  // run as nobody when root (the file stays root's)
  } cases[] = {
      {"no write permission for anyone, the door as root", 0444, false},
      {"no write permission for anyone, the door as another user", 0444, true},
      {"another user's file the door may only read", 0644, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unprivileged && ::geteuid() != 0 && c.mode == 0644) {
      continue;  // our own file: writable
    }
    Make("SXDOOR.3", OldRecord);
    const std::string path = dir_ + "/SXDOOR.3";
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto replace = [&] { return platform::ReplaceFile(path, NewRecord.data(), NewRecord.size()); };
    EXPECT_EQ(c.unprivileged ? AsUnprivileged(replace) : replace(), platform::DosAccessDenied);
    EXPECT_EQ(Slurp(path), OldRecord);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"SXDOOR.3"}));
    ::chmod(path.c_str(), 0644);
    std::filesystem::remove(path);
  }
}
