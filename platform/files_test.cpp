#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Make(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string dir_;
};

}  // namespace

TEST_F(FilesTest, DosPathsMapOntoTheHost) {
  std::filesystem::create_directories(dir_ + "/Nodes/three");
  Make("Nodes/three/config.3", "x");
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
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  struct stat st;
  ::stat((dir_ + "/rec").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}
