/*
 * Checks the Blake3 hasher in three ways: against stored outputs, against itself across vector
 * widths and input cuts, and against the b3sum program where that is installed. Inputs are mostly
 * built from a counting pattern, go through update in one or more calls, and are compared as
 * lowercase hex or as raw digests. Both forms of finalize are exercised: one returns the 32-byte
 * digest, the other fills a buffer of the caller's size. Each test builds its own hashers, so the
 * tests share nothing but the constant table and can run in any order.
 */
#include "core/base/blake3.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "b3sum_peer.h"
#include "test_support.h"

namespace tovrel {
namespace {

using testing::TempDir;

// Writes the high half of each byte first, so 0xAF becomes "af". The digits must stay lowercase,
// because the results are compared as plain text with the stored vectors and with what b3sum
// prints.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Because 251 is odd and does not divide the 64-byte block or the 1024-byte chunk, neighbouring
// chunks differ: the second chunk starts with 1024 % 251 = 20, not 0. Swapped or repeated chunks
// therefore change the input. The stored vectors depend on this exact formula.
std::vector<std::uint8_t> pattern(size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// The size of the buffer is what tells finalize how many bytes to produce, so 131 bytes give 262
// hex digits. The hasher is taken by const reference: reading output leaves it usable for another
// finalize or update.
std::string extended_hex(const Blake3& hasher, size_t length) {
  std::vector<std::uint8_t> out(length);
  hasher.finalize(out);
  return hex(out);
}

// The BLAKE3 test vectors: input bytes i % 251, 131 bytes of output, whose first 32 are the digest.
// Produced once with b3sum 1.2.0 (`b3sum --no-names --length 131`); the cross-check below runs
// b3sum again wherever it is installed.
struct Vector {
  // Length of the input in bytes, not of the output, which is 131 bytes in each entry.
  size_t length;
  // The 262 hex digits expected, written as two adjacent literals that the language joins into one
  // string.
  const char* output;
};
// Lengths such as 2048 and 2049 go together: the first ends on a full 1024-byte chunk, the second
// opens a third chunk holding one byte, which changes the shape of the tree. 31744 is 31 chunks,
// so its tree is made of complete subtrees of 16, 8, 4, 2 and 1 chunks.
const Vector VECTORS[] = {
      {0,
       "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf09fcd333050338ddfe085b8cc869ca98b206c08243a26f5"
       "487789e8f660afe6c99ef9e0c52b92e7393024a80459cf91f476f9ffdbda7001c22e159b402631f277ca96f2defdf1078282314e763699a31c5363165421cce14d"},
      {1,
       "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213c3a6cb8bf623e20cdb535f8d1a5ffb86342d9c0b64aca3bce1d31f60adfa137b358a"
       "d4d79f97b47c3d5e79f179df87a3b9776ef8325f8329886ba42f07fb138bb502f4081cbcec3195c5871e6c23e2cc97d3c69a613eba131e5f1351f3f1da786545e5"},
      {1023,
       "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11a182d27a591b05592b15607500e1e8dd56bc6c7fc063715b7a1d737df5bad3339c56"
       "778957d870eb9717b57ea3d9fb68d1b55127bba6a906a4a24bbd5acb2d123a37b28f9e9a81bbaae360d58f85e5fc9d75f7c370a0cc09b6522d9c8d822f2f28f485"},
      {1024,
       "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af71cf8107265ecdaf8505b95d8fcec83a98a6a96ea5109d2c179c47a387ffbb404756f"
       "6eeae7883b446b70ebb144527c2075ab8ab204c0086bb22b7c93d465efc57f8d917f0b385c6df265e77003b85102967486ed57db5c5ca170ba441427ed9afa684e"},
      {1025,
       "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444f4c4a22b4b399155358a994e52bf255de60035742ec71bd08ac275a1b51cc6bfe332"
       "b0ef84b409108cda080e6269ed4b3e2c3f7d722aa4cdc98d16deb554e5627be8f955c98e1d5f9565a9194cad0c4285f93700062d9595adb992ae68ff12800ab67a"},
      {2048,
       "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a9a60bf80001410ec9eea6698cd537939fad4749edd484cb541aced55cd9bf54764d0"
       "63f23f6f1e32e12958ba5cfeb1bf618ad094266d4fc3c968c2088f677454c288c67ba0dba337b9d91c7e1ba586dc9a5bc2d5e90c14f53a8863ac75655461cea8f9"},
      {2049,
       "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b687952256303096de31d71d74103403822a2e0bc1eb193e7aecc9643a76b7bbc0c9f9c52e8783aae9"
       "8764ca468962b5c2ec92f0c74eb5448d519713e09413719431c802f948dd5d90425a4ecdadece9eb178d80f26efccae630734dff63340285adec2aed3b51073ad3"},
      {3072,
       "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd29a3f6b0b978d6608335c09dc94ccf682f9951cdfc501bfe47b9c9189a6fc7b404d12"
       "0258506341a6d802857322fbd20d3e5dae05b95c88793fa83db1cb08e7d8008d1599b6209d78336e24839724c191b2a52a80448306e0daa84a3fdb566661a37e11"},
      {3073,
       "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd39a27ae3b79d68d89da9bf25bc27139ae65a324918a5f9b7828181e52cf373c84f35b"
       "639b7fccbb985b6f2fa56aea0c18f531203497b8bbd3a07ceb5926f1cab74d14bd66486d9a91eba99059a98bd1cd25876b2af5a76c3e9eed554ed72ea952b603bf"},
      {4096,
       "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e9690289e9409ddb1b99768eafe1623da896faf7e1114bebeadc1be30829b6f8af707d85"
       "c298f4f0ff4d9438aef948335612ae921e76d411c3a9111df62d27eaf871959ae0062b5492a0feb98ef3ed4af277f5395172dbe5c311918ea0074ce0036454f620"},
      {4097,
       "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb99505f91b0b5600a11251652eacfa9497b31cd3c409ce2e45cfe6c0a016967316c426bd"
       "26f619eab5d70af9a418b845c608840390f361630bd497b1ab44019316357c61dbe091ce72fc16dc340ac3d6e009e050b3adac4b5b2c92e722cffdc46501531956"},
      {5120,
       "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833acc61c8fdc114a2010ce8038c853e121e1544985133fccdd0a2d507e8e615e611e9a"
       "0ba4f47915f49e53d721816a9198e8b30f12d20ec3689989175f1bf7a300eee0d9321fad8da232ece6efb8e9fd81b42ad161f6b9550a069e66b11b40487a5f5059"},
      {5121,
       "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff96adaab0613a6146cdaabe498c3a94e529d3fc1da2bd08edf54ed64d40dcd6777647"
       "eac51d8277d70219a9694334a68bc8f0f23e20b0ff70ada6f844542dfa32cd4204ca1846ef76d811cdb296f65e260227f477aa7aa008bac878f72257484f2b6c95"},
      {6144,
       "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca2054d742022da6fdda444ebc384b04a54c3ac5839b49da7d39f6d8a9db03deab32aade1"
       "56c1c0311e9b3435cde0ddba0dce7b26a376cad121294b689193508dd63151603c6ddb866ad16c2ee41585d1633a2cea093bea714f4c5d6b903522045b20395c83"},
      {6145,
       "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f18a2cfdd73c6e39dd75ce7c1c6e3ef238fd54465f053b25d21044ccb2093beb01501"
       "5532b108313b5829c3621ce324b8e14229091b7c93f32db2e4e63126a377d2a63a3597997d4f1cba59309cb4af240ba70cebff9a23d5e3ff0cdae2cfd54e070022"},
      {7168,
       "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a5707c321c83361793b9af62a40f43b523df1c8633cecb4cd14d00bdc79c78fca5165"
       "b863893f6d38b02ff7236c5a9a8ad2dba87d24c547cab046c29fc5bc1ed142e1de4763613bb162a5a538e6ef05ed05199d751f9eb58d332791b8d73fb74e4fce95"},
      {7169,
       "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e781798a8b20534be1ca9eb2ae2df3fae2ea60e48c6fb0b850b1385b5de0fe460dbe9d9f9"
       "b0d8db4435da75c601156df9d047f4ede008732eb17adc05d96180f8a73548522840779e6062d643b79478a6e8dbce68927f36ebf676ffa7d72d5f68f050b119c8"},
      {8192,
       "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a635fe51a27db045a567c1ad51be5aa34c01c6651c4d9b5b5ac5d0fd58cf18dd61a4777"
       "8566b797a8c67df7b1d60b97b19288d2d877bb2df417ace009dcb0241ca1257d62712b6a4043b4ff33f690d849da91ea3bf711ed583cb7b7a7da2839ba71309bbf"},
      {8193,
       "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3bb2282aa69be089359ea1154b9a9286c4a56af4de975a9aa4a5c497654914d279bea6"
       "0bb6d2cf7225a2fa0ff5ef56bbe4b149f3ed15860f78b4e2ad04e158e375c1e0c0b551cd7dfc82f1b155c11b6b3ed51ec9edb30d133653bb5709d1dbd55f4e1ff6"},
      {16384,
       "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde49d764c270176e53e97bdffa58d549073f2c660be0e81293767ed4e4929f9ad34bbb3"
       "9a529334c57c4a381ffd2a6d4bfdbf1482651b172aa883cc13408fa67758a3e47503f93f87720a3177325f7823251b85275f64636a8f1d599c2e49722f42e93893"},
      {31744,
       "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47860cc51f2b0c28a7b77304bd55fe73af663c02d3f52ea053ba43431ca5bab7bfea2f"
       "5e9d7121770d88f70ae9649ea713087d1914f7f312147e247f87eb2d4ffef0ac978bf7b6579d57d533355aa20b8b77b13fd09748728a5cc327a8ec470f4013226f"},
      {102400,
       "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085e01c59dab908c04c3342b816941a26d69c2605ebee5ec5291cc55e15b76146e6745f"
       "0601156c3596cb75065a9c57f35585a52e1ac70f69131c23d611ce11ee4ab1ec2c009012d236648e77be9295dd0426f29b764d65de58eb7d01dd42248204f45f8e"},
};

// Every vector width this machine runs, so a wide machine checks the narrow paths too.
TEST(Blake3, MatchesTheTestVectors) {
  for (const Blake3::Simd simd : Blake3::supported_simd()) {
    for (const auto& vector : VECTORS) {
      // update adds to what the hasher has already taken in, so each case needs a new one; a
      // shared hasher would digest the inputs joined together.
      Blake3 hasher(simd);
      hasher.update(pattern(vector.length));
      // BLAKE3 gives its output in 64-byte blocks, so 131 bytes cover two whole blocks and 3 bytes
      // of a third. This checks the output counter and a cut last block as well as the digest.
      EXPECT_EQ(extended_hex(hasher, 131), vector.output) << "length " << vector.length << ", simd " << int(simd);
      // 64 hex digits are the first 32 bytes of the stored output. Asking the same hasher again
      // also shows that the extended read before it changed nothing.
      EXPECT_EQ(hex(hasher.finalize()), std::string(vector.output, 64)) << "length " << vector.length;
    }
  }
}

// Subtrees of every size up to the widest batch, starting at chunk counts that are and are not
// multiples of it, and lane remainders: the same digest at every width.
TEST(Blake3, EveryWidthAgreesOnLongUnevenInputs) {
  // That is 791,559 bytes: 3 * 256 + 5 = 773 full chunks and a last one of 7 bytes.
  const auto message = pattern(3 * 262144 + 5 * 1024 + 7);
  // The prefix is where the input is cut in two. 0 makes the first update empty, 8 leaves a chunk
  // barely begun, 1024 and 3 * 1024 stop on a chunk border, and 17 * 1024 + 1 stops one byte into
  // the eighteenth chunk.
  for (const size_t prefix : {size_t{0}, size_t{8}, size_t{1024}, size_t{3 * 1024}, size_t{17 * 1024 + 1}}) {
    // There is no stored answer for this message, so the portable code serves as the reference. It
    // gets the same cut as the others, which leaves the width as the only difference. A mistake
    // common to all widths would not show here, only in the stored vectors.
    Blake3 portable(Blake3::Simd::Portable);
    portable.update(std::span(message).first(prefix));
    portable.update(std::span(message).subspan(prefix));
    for (const Blake3::Simd simd : Blake3::supported_simd()) {
      Blake3 hasher(simd);
      hasher.update(std::span(message).first(prefix));
      hasher.update(std::span(message).subspan(prefix));
      EXPECT_EQ(extended_hex(hasher, 100), extended_hex(portable, 100)) << "prefix " << prefix << ", simd " << int(simd);
    }
  }
}

TEST(Blake3, KnownShortInputs) {
  Blake3 abc;
  abc.update("abc");
  EXPECT_EQ(hex(abc.finalize()), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // This hasher never sees an update, unlike the zero-length vector, which passes an empty one;
  // both must give the same digest.
  EXPECT_EQ(hex(Blake3().finalize()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// Chunk and block borders must not depend on how the caller cuts its input.
TEST(Blake3, PiecesGiveTheSameDigestAsOneMessage) {
  const auto message = pattern(102400);
  Blake3 whole;
  whole.update(message);
  // The sizes lie on and beside the 64-byte block and the 1024-byte chunk. With pieces of 63, for
  // example, the first block is completed by one byte of the second piece.
  for (const size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1023}, size_t{1024}, size_t{4097}}) {
    Blake3 pieces;
    for (size_t at = 0; at < message.size(); at += piece) {
      // The last piece may be short, and a subspan past the end is undefined. With pieces of 4097
      // the last one starts at 98,328 and has only 4,072 bytes.
      pieces.update(std::span(message).subspan(at, std::min(piece, message.size() - at)));
    }
    EXPECT_EQ(pieces.finalize(), whole.finalize()) << "pieces of " << piece;
  }
  // Finalizing does not end the hasher.
  Blake3 going_on;
  // 5000 bytes are four full chunks and 904 bytes of a fifth, so the finalize below happens with a
  // chunk still open, and the next update has to carry on inside it.
  going_on.update(std::span(message).first(5000));
  (void)going_on.finalize();
  going_on.update(std::span(message).subspan(5000));
  EXPECT_EQ(going_on.finalize(), whole.finalize());
}

TEST(Blake3, AgreesWithB3sumOnGeneratedFiles) {
  if (!testing::b3sum_available()) GTEST_SKIP() << "b3sum is not installed";
  TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. One generator
  // serves all lengths in turn, so adding or removing a length changes the contents of the files
  // after it.
  std::mt19937_64 random(20250307);
  // Around the chunk size, across several tree levels, and one larger than b3sum's own split size.
  for (const size_t length : {size_t{0}, size_t{1}, size_t{1024}, size_t{1025}, size_t{65537}, size_t{786433},
                              size_t{3'000'001}}) {
    std::string bytes(length, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    const auto file = dir / ("random-" + std::to_string(length));
    testing::write_text(file, bytes);
    Blake3 hasher;
    hasher.update(bytes);
    // b3sum_hex gives nothing when the program fails, and an empty optional never equals a string,
    // so a failed run fails the test instead of passing unnoticed. 100 bytes reach into the second
    // output block.
    EXPECT_EQ(testing::b3sum_hex(file, 100), extended_hex(hasher, 100)) << "length " << length;
  }
}

}  // namespace
}  // namespace tovrel
