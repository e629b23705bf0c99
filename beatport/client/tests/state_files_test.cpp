// The enciphered state files and the data folder's secret.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/state_files.h"
#include "beatport/client/tests/client_harness.h"

namespace beatport {
namespace {

using testing::TempFolder;

// The secret is loaded from the folder on each call, so two calls on one folder differ only in the
// user number: keyOf(folder, 8) against the default 7 changes that one input of the key and
// nothing else.
StateKey keyOf(const TempFolder& folder, std::uint64_t user = 7) {
  const auto secret = loadFolderSecret(folder.path());
  EXPECT_TRUE(secret);
  return deriveUserKey(*secret, "", "client", "device", user);
}

TEST(StateFiles, TextsRoundTripAndOnlyTheirKeyReadsThem) {
  TempFolder folder;
  const StateKey key = keyOf(folder);
  // Each round writes the same path, so a write has to replace the earlier file whole, whether the
  // new text is longer or not.
  for (const std::string& text : {std::string(), std::string(16, 'x'), std::string("refresh-token-\xC3\xA9"), std::string(5000, 'r')}) {
    const std::string path = folder.file("r.txt");
    ASSERT_TRUE(writeStateFile(key, path, text));
    EXPECT_EQ(readStateFile(key, path), text);
    const std::string stored = *readWholeFile(path);
    // npos here means that no character lies outside the URL-safe Base64 alphabet and its padding.
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="), std::string::npos);
    // An empty text is found at position 0 of any string, so the search below would fail for it.
    if (!text.empty()) {
      EXPECT_EQ(stored.find(text), std::string::npos);
    }
  }
  const std::string path = folder.file("r.txt");
  ASSERT_TRUE(writeStateFile(key, path, "token"));
  // A wrong key gives an empty text, not an error. This key and the two below each differ from the
  // writing key in one input: user, client, device.
  EXPECT_EQ(readStateFile(keyOf(folder, 8), path), "");
  const auto secret = loadFolderSecret(folder.path());
  EXPECT_EQ(readStateFile(deriveUserKey(*secret, "", "other-client", "device", 7), path), "");
  EXPECT_EQ(readStateFile(deriveUserKey(*secret, "", "client", "other-device", 7), path), "");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits from st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(StateFiles, AlteredCutOrMissingFilesReadAsEmpty) {
  TempFolder folder;
  const StateKey key = keyOf(folder);
  const std::string path = folder.file("u.txt");
  ASSERT_TRUE(writeStateFile(key, path, "123456"));
  const std::string stored = *readWholeFile(path);
  std::string altered = stored;
  // The replacement is always a different character and still valid Base64, so decoding succeeds
  // and the altered content itself has to be refused.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  // Besides the altered and the halved file: an empty one, one without a single Base64 character,
  // and one that decodes well but to three bytes only.
  const std::vector<std::string> bad = {altered, stored.substr(0, stored.size() / 2), "", "!!!!", "QUJD"};
  for (const std::string& text : bad) {
    ASSERT_TRUE(writePrivateFile(path, text));
    EXPECT_EQ(readStateFile(key, path), "") << text;
  }
  EXPECT_EQ(readStateFile(key, folder.file("absent.txt")), "");
}

TEST(StateFiles, EachWriteTakesAFreshNonceAndAZeroByteEndsTheText) {
  TempFolder folder;
  const StateKey key = keyOf(folder);
  ASSERT_TRUE(writeStateFile(key, folder.file("a"), "same"));
  ASSERT_TRUE(writeStateFile(key, folder.file("b"), "same"));
  // Text and key are the same for both files, so only the nonce can make them differ.
  EXPECT_NE(*readWholeFile(folder.file("a")), *readWholeFile(folder.file("b")));
  // The explicit length keeps the zero byte and the "cd" behind it in the string; without it the
  // literal would already end at "ab" and the test would prove nothing.
  ASSERT_TRUE(writeStateFile(key, folder.file("c"), std::string("ab\0cd", 5)));
  EXPECT_EQ(readStateFile(key, folder.file("c")), "ab");
}

TEST(StateFiles, Base64UrlWithPadding) {
  // One byte over a multiple of three takes two padding signs, two bytes take one, and three take
  // none; the pair of high bytes yields both '-' and '_'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFB\xFF", "-_8="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64UrlEncode(plain), encoded);
    EXPECT_EQ(base64UrlDecode(encoded), plain);
  }
  EXPECT_EQ(base64UrlDecode("Zm9v*Zm9v"), "foo");  // decoding stops at a foreign character
}

TEST(FolderSecret, ProcessesStartingTogetherShareOneSecret) {
  TempFolder folder;
  // Each thread fills its own element and the vector is never resized, so no lock is needed; the
  // joins come before the first read.
  std::vector<std::optional<StateKey>> secrets(8);
  std::vector<std::thread> threads;
  for (auto& secret : secrets) threads.emplace_back([&] { secret = loadFolderSecret(folder.path()); });
  for (auto& thread : threads) thread.join();
  for (const auto& secret : secrets) {
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->bytes(), secrets.front()->bytes());
  }
  // A damaged secret is replaced by a new one.
  ASSERT_TRUE(writePrivateFile(folder.file(kFolderSecretName), "short"));
  const auto replaced = loadFolderSecret(folder.path());
  ASSERT_TRUE(replaced);
  // Keys derived from the old secret are lost with it, so a replacement has to be a new value, not
  // the old one restored.
  EXPECT_NE(replaced->bytes(), secrets.front()->bytes());
  EXPECT_EQ(readWholeFile(folder.file(kFolderSecretName))->size(), 32u);
}

}  // namespace
}  // namespace beatport
