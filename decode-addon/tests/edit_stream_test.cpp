// TagLib's stream operations on an edit in memory: what they read is what the same operations on
// a file would have made, the file itself never changes, and the edit says where its own bytes went.
#include "decode-addon/tags/edit_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

class EditStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("edit-stream-" + std::to_string(::getpid()) + ".mp3");
    original_.resize(300000);
    for (std::size_t i = 0; i < original_.size(); ++i) original_[i] = static_cast<char>('a' + i * 31 % 26);
    std::ofstream(path_, std::ios::binary) << original_;
    file_ = ::open(path_.c_str(), O_RDONLY);
  }
  void TearDown() override {
    ::close(file_);
    fs::remove(path_);
  }

  std::string onDisk() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The content an edit stands for, built from the original.
  std::string contentOf(const FileEdit& edit) const {
    std::string content;
    for (const FileEdit::Piece& piece : edit.pieces) {
      content += piece.isOriginal() ? original_.substr(piece.fileOffset, piece.length)
                                    : std::string(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
    }
    return content;
  }

  static std::string readAll(EditStream& stream) {
    stream.seek(0);
    const TagLib::ByteVector bytes = stream.readBlock(static_cast<unsigned long>(stream.length()) + 10);
    return std::string(bytes.data(), bytes.size());
  }

  fs::path path_;
  std::string original_;
  int file_ = -1;
};

TEST_F(EditStreamTest, OperationsReadBackAsOnAFileAndChangeNothingOnDisk) {
  std::mt19937 random(142);
  for (int round = 0; round < 20; ++round) {
    EditStream stream(file_, original_.size(), path_.string(), false);
    std::string model = original_;
    for (int step = 0; step < 60; ++step) {
      const std::size_t at = random() % (model.size() + 2000);
      const std::string text(1 + random() % 5000, static_cast<char>('A' + step % 26));
      const TagLib::ByteVector bytes(text.data(), static_cast<unsigned int>(text.size()));
      switch (random() % 5) {
        case 0:  // a write, possibly past the end, which the gap fills with zeros
          stream.seek(static_cast<long>(at));
          stream.writeBlock(bytes);
          if (at > model.size()) model.resize(at, '\0');
          model.replace(at, std::min(text.size(), model.size() - at), text);
          EXPECT_EQ(stream.tell(), static_cast<long>(at + text.size()));
          break;
        case 1: {  // an insert over some bytes
          const std::size_t start = std::min(at, model.size());
          const std::size_t replaced = random() % 8000;
          stream.insert(bytes, start, replaced);
          model.replace(start, std::min(replaced, model.size() - start), text);
          break;
        }
        case 2: {
          const std::size_t length = random() % 20000;
          stream.removeBlock(at, length);
          if (at < model.size()) model.erase(at, std::min(length, model.size() - at));
          break;
        }
        case 3: {
          const std::size_t length = random() % (model.size() + 3000);
          stream.truncate(static_cast<long>(length));
          model.resize(length, '\0');
          break;
        }
        default: {  // a read from the middle
          const std::size_t start = std::min(at, model.size());
          stream.seek(static_cast<long>(start));
          const TagLib::ByteVector read = stream.readBlock(7000);
          EXPECT_EQ(std::string(read.data(), read.size()), model.substr(start, 7000)) << round << "/" << step;
          break;
        }
      }
      ASSERT_EQ(stream.length(), static_cast<long>(model.size())) << round << "/" << step;
    }
    EXPECT_EQ(readAll(stream) == model, true) << round;
    const FileEdit edit = stream.edit();
    EXPECT_EQ(edit.length(), model.size());
    EXPECT_EQ(contentOf(edit) == model, true) << round;
    EXPECT_FALSE(stream.readFailed());
  }
  EXPECT_EQ(onDisk() == original_, true);
}

// Where the file's own bytes went decides how the edit reaches the file: a same-size overwrite and
// bytes added at the end keep them where they lie, an insert moves them.
TEST_F(EditStreamTest, TheEditTellsWhetherTheFilesOwnBytesStayWhereTheyLie) {
  const TagLib::ByteVector tag("TAG-TAG-TAG", 11);
  {
    EditStream stream(file_, original_.size(), path_.string(), false);
    stream.insert(tag, 100, tag.size());
    stream.seek(0, TagLib::IOStream::End);
    stream.writeBlock(tag);
    const FileEdit edit = stream.edit();
    EXPECT_TRUE(edit.keepsOriginalPlaces());
    EXPECT_FALSE(edit.isUnchanged(original_.size()));
    EXPECT_EQ(edit.pieces.size(), 4u) << "the file's runs on either side of the tag, the tag, the end";
  }
  {
    EditStream stream(file_, original_.size(), path_.string(), false);
    stream.insert(tag, 100, 5);
    EXPECT_FALSE(stream.edit().keepsOriginalPlaces());
    stream.removeBlock(100, tag.size());
    stream.insert(TagLib::ByteVector(original_.data() + 100, 5), 100, 0);
    EXPECT_TRUE(stream.edit().keepsOriginalPlaces());
  }
  {
    EditStream stream(file_, original_.size(), path_.string(), true);
    stream.writeBlock(tag);
    stream.insert(tag, 0, 0);
    stream.truncate(10);
    EXPECT_TRUE(stream.edit().isUnchanged(original_.size())) << "a read-only stream takes no writes";
  }
}

// A damaged file can send TagLib's writes far past its end: a gap of zeros that a byte vector cannot
// hold is refused, and the edit stays as it was, where a cut-short gap would misplace what follows.
TEST_F(EditStreamTest, AWriteMoreThan4GiBPastTheEndIsRefusedAndLeavesTheEditAsItWas) {
  const TagLib::ByteVector tag("TAG", 3);
  const long farPast = static_cast<long>(original_.size()) + (1L << 32) + 7;
  const auto writes = {
      +[](EditStream& stream, const TagLib::ByteVector& bytes, long at) {
        stream.seek(at);
        stream.writeBlock(bytes);
      },
      +[](EditStream& stream, const TagLib::ByteVector& bytes, long at) {
        stream.insert(bytes, static_cast<unsigned long>(at), 0);
      },
      +[](EditStream& stream, const TagLib::ByteVector&, long at) { stream.truncate(at); },
  };
  for (const auto write : writes) {
    EditStream stream(file_, original_.size(), path_.string(), false);
    stream.insert(tag, 10, 0);
    EXPECT_THROW(write(stream, tag, farPast), std::length_error);
    EXPECT_EQ(stream.length(), static_cast<long>(original_.size() + tag.size()));
    EXPECT_EQ(contentOf(stream.edit()), original_.substr(0, 10) + "TAG" + original_.substr(10));
  }
}

TEST_F(EditStreamTest, AFileShorterThanItsSizeIsAFailedRead) {
  EditStream stream(file_, original_.size() + 100, path_.string(), true);
  stream.seek(static_cast<long>(original_.size()) - 10);
  EXPECT_EQ(stream.readBlock(50).size(), 10u);
  EXPECT_TRUE(stream.readFailed());
}

}  // namespace
