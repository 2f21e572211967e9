/*
 * Holds the handshake's framing, HMAC, hex form and comparison to fixed answers and to one
 * another. Three small builders make the byte vectors, and the tests with a table of cases name
 * the case in a failure's message. The MACs and proofs are compared as text from PLToHex, so a
 * fault in the hex form would show in those tests too. The tests share nothing but constant
 * digits, so they can run in any order.
 */
#include "common/session_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The length comes from the view, so a literal's terminating zero stays out and a zero inside the
// text would be kept.
std::vector<unsigned char> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<unsigned char> repeated(size_t count, unsigned char byte) {
    return std::vector<unsigned char>(count, byte);
}

// Counts up from first and would wrap after 0xff: counting(0x01, 25) gives 0x01 to 0x19.
std::vector<unsigned char> counting(unsigned char first, size_t count) {
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

// Byte i is spelled by digits 2i and 2i + 1, so byte 5 is 0x55 and byte 31 is 0x78. The letters
// among them make the upper-case form a different text.
const std::string kDigits = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

// HMAC pads a key shorter than SHA-256's 64-byte block and hashes a longer one first, so the
// 4-byte and the 131-byte keys take different paths through it.
TEST(SessionProofTest, HmacIsHmacSha256) {
    struct Case {
        const char* name;
        std::vector<unsigned char> key;
        std::vector<unsigned char> message;
        std::string mac;
    };
    // RFC 4231, test cases 1 to 4, 6 and 7 (5 truncates the result): keys shorter than, as long as and
    // longer than a block.
    const Case cases[] = {
        {"1", repeated(20, 0x0b), bytesOf("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(20, 0xaa), repeated(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", counting(0x01, 25), repeated(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", repeated(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeated(131, 0xaa),
         bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The "
                 "key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // EXPECT rather than ASSERT: a failing case does not keep the later ones from running.
    for (const Case& c : cases) EXPECT_EQ(PLToHex(PLHmac(c.key, c.message)), c.mac) << "test case " << c.name;
}

TEST(SessionProofTest, MessagePrefixesEachPartWithItsBigEndianLength) {
    struct Case {
        const char* name;
        std::vector<unsigned char> framed;
        std::vector<unsigned char> expected;
    };
    // The label's terminating zero is left out, as PLHostProof leaves it out; counting it would
    // change both the length prefix and the bytes.
    const std::vector<unsigned char> label = bytesOf({kHostProofLabel, sizeof(kHostProofLabel) - 1});
    const std::vector<unsigned char> nonce = repeated(32, 0x7f);
    // The expected frame is spelled by hand rather than built by the code under test: 4 + 37 bytes
    // for the label, 4 + 32 for the nonce and 4 for the empty part, 81 in all.
    std::vector<unsigned char> proofFrame = {0, 0, 0, 0x25};
    proofFrame.insert(proofFrame.end(), label.begin(), label.end());
    proofFrame.insert(proofFrame.end(), {0, 0, 0, 0x20});
    proofFrame.insert(proofFrame.end(), nonce.begin(), nonce.end());
    // An empty part still contributes its four length bytes, so leaving a part out and passing it
    // empty give different messages.
    proofFrame.insert(proofFrame.end(), {0, 0, 0, 0});
    // 300 is 0x012c, which needs two of the length bytes: a swapped order or a length cut to one
    // byte would show here, but not with the short parts.
    std::vector<unsigned char> longFrame = {0, 0, 0x01, 0x2c};
    longFrame.resize(4 + 300, 'x');
    const std::vector<unsigned char> ab = bytesOf("ab");
    const std::vector<unsigned char> bc = bytesOf("bc");
    const std::vector<unsigned char> justA = bytesOf("a");
    const std::vector<unsigned char> justC = bytesOf("c");
    // PLMessage takes spans, which own nothing, and returns a vector of its own. The temporary of
    // 300 bytes lives until this initialization ends, long after it was copied.
    const Case cases[] = {
        {"label, nonce and an empty part", PLMessage({label, nonce, {}}), proofFrame},
        {"a part of 300 bytes", PLMessage({repeated(300, 'x')}), longFrame},
        {"no parts", PLMessage({}), {}},
        // The boundaries are part of the message: "ab" + "c" is not "a" + "bc".
        {"ab, c", PLMessage({ab, justC}), {0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'}},
        {"a, bc", PLMessage({justA, bc}), {0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.framed, c.expected) << c.name;
}

// Key, nonce and code differ from one another, so mixing up two of them would change the proofs.
TEST(SessionProofTest, ProofsAreTheHmacOfTheFramedLabelsAndParts) {
    const std::vector<unsigned char> key = counting(0x00, 32);
    const std::vector<unsigned char> nonce = repeated(32, 0x5a);
    const std::vector<unsigned char> code = counting(0x20, 32);
    const std::vector<unsigned char> hostLabel = bytesOf({kHostProofLabel, sizeof(kHostProofLabel) - 1});
    const std::vector<unsigned char> coreLabel = bytesOf({kCoreProofLabel, sizeof(kCoreProofLabel) - 1});
    // Known answers, so that the host and the core cannot drift apart together.
    EXPECT_EQ(PLToHex(PLHostProof(key, nonce)),
              "c6c9f40fbf79849df445871b6f3531a8b64c8917880d8d244193fd298ad231f9");
    EXPECT_EQ(PLToHex(PLCoreProof(key, nonce, code)),
              "fdfc2cbba5a910cc6f4b1de06225cd26344bba2d3b54ce5d36df0d5ec206ac53");
    // The same proofs put together from the public functions. If only the known answers above
    // fail, look at the label text, the framing or the HMAC; if these fail as well, at which parts
    // a proof takes and in what order.
    EXPECT_EQ(PLHostProof(key, nonce), PLHmac(key, PLMessage({hostLabel, nonce})));
    EXPECT_EQ(PLCoreProof(key, nonce, code), PLHmac(key, PLMessage({coreLabel, nonce, code})));
}

TEST(SessionProofTest, HexRoundTripsAndWritesLowerCase) {
    std::string upper = kDigits;
    // std::toupper is defined for unsigned char values and EOF, hence the cast before the call.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& digits : {kDigits, upper}) {
        const std::optional<Secret> bytes = PLFromHex(digits);
        // ASSERT, because the lines after it dereference the optional.
        ASSERT_TRUE(bytes) << digits;
        EXPECT_EQ((*bytes)[0], 0x00);
        EXPECT_EQ((*bytes)[5], 0x55);
        EXPECT_EQ((*bytes)[31], 0x78);
        EXPECT_EQ(PLToHex(*bytes), kDigits);
    }
    // hexOf makes room for libsodium's terminating zero and then drops it, so no bytes give a text
    // of length 0, not 1.
    EXPECT_EQ(PLToHex(std::vector<unsigned char>{}), "");
    // Each byte keeps both digits, whether its zero leads or trails.
    EXPECT_EQ(PLToHex(std::vector<unsigned char>{0x0f, 0xa0}), "0fa0");
}

TEST(SessionProofTest, FromHexTakesExactly64HexDigits) {
    // The empty text, the 63 and 65 digits and the full-width digit (62 + 3 bytes) fail on length
    // alone. The other five are 64 characters long and fail in the decoding, at the character that
    // is no hex digit.
    const std::string refused[] = {
        "",
        kDigits.substr(0, 63),
        kDigits + "0",
        kDigits.substr(0, 63) + "g",
        " " + kDigits.substr(0, 63),
        kDigits.substr(0, 63) + " ",
        kDigits.substr(0, 62) + "\xef\xbc\x90",  // a full-width digit
        kDigits.substr(0, 31) + std::string(1, '\0') + kDigits.substr(32),
        kDigits.substr(0, 30) + "0x" + kDigits.substr(32),
    };
    for (const std::string& text : refused) EXPECT_FALSE(PLFromHex(text)) << text;
}

TEST(SessionProofTest, SameBytesOnlyForEqualLengthAndContent) {
    struct Case {
        const char* name;
        std::vector<unsigned char> expected;
        std::vector<unsigned char> received;
        bool same;
    };
    const std::vector<unsigned char> proof = counting(0x40, 32);
    // A single flipped bit, at either end of the proof, must be enough: the last byte would slip
    // past a comparison that stops one short.
    std::vector<unsigned char> firstDiffers = proof;
    firstDiffers[0] ^= 0x80;
    std::vector<unsigned char> lastDiffers = proof;
    lastDiffers[lastDiffers.size() - 1] ^= 0x01;
    // In the two cases of unequal length the 31 bytes in common are equal, so the size check alone
    // tells them apart.
    const Case cases[] = {
        {"the same", proof, proof, true},
        {"first byte differs", proof, firstDiffers, false},
        {"last byte differs", proof, lastDiffers, false},
        {"one byte shorter", proof, {proof.begin(), proof.end() - 1}, false},
        {"one byte longer", {proof.begin(), proof.end() - 1}, proof, false},
        {"nothing received", proof, {}, false},
        {"both empty", {}, {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(PLSameBytes(c.expected, c.received), c.same) << c.name;
}

}  // namespace
