#pragma once
// DOS file services on the host. Paths are DOS paths as the door builds them:
// "\" and "/" both separate directories, a drive letter is mapped through the
// environment (CHIMEWELL_DRIVE_C=/srv/bbs and so on), and a component that does
// not exist as written is matched case-insensitively. Every operation answers a
// DOS error number, 0 for success.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/short_string.h"

namespace platform {

enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosInvalidDrive = 15,
  DosSharingViolation = 32,
  DosReadPastEnd = 100,
  DosDiskWriteError = 101,
  DosFileNotAssigned = 102,
  DosFileNotOpen = 103,
  DosFileNotOpenForInput = 104,
  DosFileNotOpenForOutput = 105,
  DosDiskFull = 101,
  DosDriveNotReady = 152,
  DosHardwareFailure = 162,
};

// The host path a DOS path stands for (after drive mapping and case matching).
std::string HostPathOf(const ShortString& dosPath);

bool FileExists(const ShortString& dosPath);

// DOS open modes for record files.
enum class FileSharing {
  DenyNone,       // mode 42h: read/write, others may hold the file open
  Compatibility,  // mode 02h: read/write, compatibility sharing
};

struct RecordFile {
  int fd = -1;
  size_t recordSize = 0;
  bool writable = false;
};

// Opens an existing file for reading and writing. A file the host lets us only
// read, or one without any write permission, is opened read-only (writable
// false); writing it then fails with access denied.
int OpenRecordFile(RecordFile& file, const ShortString& dosPath, size_t recordSize,
                   FileSharing sharing);
// Reads one record; a file that ends inside the record gives DosReadPastEnd.
int ReadRecord(RecordFile& file, void* record);
int WriteRecord(RecordFile& file, const void* record);
int CloseRecordFile(RecordFile& file);

// Replaces the whole file with the bytes so that at any moment the path holds
// either the old contents or the new, never a torn record: a sibling is
// written and flushed to disk, then renamed over the file. The file keeps its
// mode, and its owner and group as far as the door may set them. A symbolic
// link is followed and the file it points at replaced beside it. A file the
// door may not write (see OpenRecordFile) is refused with access denied before
// anything is written. Where the directory takes no new file, a file the door
// may write is rewritten in place (one write, then flushed). Siblings left by
// a write-back that was killed are removed unless a live writer holds them.
int ReplaceFile(const ShortString& dosPath, const void* bytes, size_t size);

// A text file written through a buffer, as the capture file is.
struct TextFile {
  int fd = -1;
  size_t used = 0;
  unsigned char buffer[4096];
};
int CreateTextFile(TextFile& file, const ShortString& dosPath);  // create or truncate
int AppendTextFile(TextFile& file, const ShortString& dosPath);  // existing file, at its end
int WriteText(TextFile& file, const void* bytes, size_t size);
int FlushTextFile(TextFile& file);
int CloseTextFile(TextFile& file);
inline bool TextFileOpen(const TextFile& file) { return file.fd >= 0; }

// The DOS error number for a host errno.
int DosErrorFromErrno(int hostError);

}  // namespace platform
