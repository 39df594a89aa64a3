/*
 * Checks the OSC decoder and encoder against packets assembled by hand, and a UTF-8 validator
 * against a table of byte sequences. Small builders turn strings, big-endian words and elements
 * into datagrams, which `decoded` runs through `decode` so that the message lists can be compared
 * by value. The encoder is held to exact bytes first, then its output goes back through the
 * decoder with random arguments. Further tests feed the decoder a datagram from an external tool
 * and thousands of damaged ones. The random generators have fixed seeds, so a failing round can be
 * repeated.
 */
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/osc/wire.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane_base/splitmix.hpp"

namespace {

using namespace korvane::osc;
using Bytes = std::vector<std::uint8_t>;

// Wire pieces written by hand, independently of the encoder.
Bytes padded(std::string_view s) {
    Bytes b(s.begin(), s.end());
    // Adds one to four zeros, never none, so the string always has its terminator: "/x" gains two
    // and "abcd" gains four.
    b.insert(b.end(), 4 - s.size() % 4, 0);
    return b;
}
// Shifting makes the result independent of the host's byte order; each conversion keeps only the
// low 8 bits.
Bytes be32(std::uint32_t v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }
Bytes be64(std::uint64_t v) {
    // High half first. 5'000'000'000 is 0x12A05F200, so the words are 0x00000001 and 0x2A05F200.
    Bytes b = be32(static_cast<std::uint32_t>(v >> 32));
    const Bytes lo = be32(static_cast<std::uint32_t>(v));
    b.insert(b.end(), lo.begin(), lo.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The caller supplies the comma in `tags` and any padding inside `data`; neither is added here,
// which lets the table build messages that lack them.
Bytes msg(std::string_view address, std::string_view tags, const Bytes& data = {}) {
    return cat({padded(address), padded(tags), data});
}
// The size counts the element alone, not its own four bytes, and nothing is padded: a 3-byte
// element gets the size 3.
Bytes sized(const Bytes& element) { return cat({be32(static_cast<std::uint32_t>(element.size())), element}); }
Bytes bundle(std::uint64_t tag, std::initializer_list<Bytes> elements) {
    // "#bundle" has 7 characters and pads to 8 bytes; with the 8-byte time tag the first element's
    // size starts at byte 16.
    Bytes out = cat({padded("#bundle"), be64(tag)});
    for (const auto& e : elements) {
        const Bytes s = sized(e);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}
// Builds from the inside out, so `inner` ends up within `depth` bundles; depth 0 returns it
// unchanged. The time tag 1 leaves the messages untimed.
Bytes nested(int depth, const Bytes& inner) {
    Bytes b = inner;
    for (int i = 0; i < depth; ++i) b = bundle(1, {b});
    return b;
}

Message untimed(std::string address, std::vector<Arg> args = {}) { return Message{false, 0, std::move(address), std::move(args)}; }
Message timed(std::uint64_t t, std::string address, std::vector<Arg> args = {}) {
    return Message{true, t, std::move(address), std::move(args)};
}

std::vector<Message> decoded(const Bytes& b) {
    std::vector<Message> out{untimed("/left/over")};  // decode clears what was there
    decode(b, out);
    return out;
}

TEST(OscDecode, Packets) {
    const Bytes x = msg("/x", ",");
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<Message> expected;
    };
    const Case cases[] = {
        {"empty datagram", {}, {}},
        {"address alone", padded("/x"), {untimed("/x")}},
        {"type tags without comma", msg("/x", "i", be32(5)), {untimed("/x")}},
        {"type tags without their zero", cat({padded("/x"), Bytes{',', 'i'}}), {untimed("/x")}},
        {"no zero after the address", Bytes{'/', 'x', 'y', 'z'}, {}},
        {"address without slash", msg("x", ","), {}},
        {"address not UTF-8", msg("/\xC0\xAF", ","), {}},
        {"i h f d",
         msg("/n", ",ihfd", cat({be32(0xFFFFFFFB), be64(5'000'000'000), be32(0x3FC00000), be64(0x3FB999999999999AULL)})),
         {untimed("/n", {Int{-5}, Int{2147483647}, Float{1.5f}, Float{0.1f}})}},
        {"h below the range", msg("/n", ",h", be64(static_cast<std::uint64_t>(-5'000'000'000LL))), {untimed("/n", {Int{-2147483647 - 1}})}},
        {"d beyond the float range", msg("/n", ",d", be64(0x7FEFFFFFFFFFFFFFULL)), {untimed("/n", {Float{INFINITY}})}},
        {"s and S", msg("/s", ",sS", cat({padded("abcd"), padded("é")})), {untimed("/s", {Str{"abcd"}, Str{"é"}})}},
        {"string without its zero", msg("/s", ",s", Bytes{'a', 'b'}), {}},
        {"string not UTF-8", msg("/s", ",s", padded("\xED\xA0\x80")), {}},
        {"blob, c, m, r, t and the flags", msg("/o", ",bcmrtTFNI[]", cat({be32(5), Bytes{1, 2, 3, 4, 5, 0, 0, 0}, be32(1), be32(2), be32(3), be64(4)})),
         {untimed("/o", std::vector<Arg>(11, Other{}))}},
        {"blob whose padding is missing", msg("/o", ",b", cat({be32(5), Bytes{1, 2, 3, 4, 5}})), {untimed("/o", {Other{}})}},
        {"blob with a negative size", msg("/o", ",bi", cat({be32(0xFFFFFFFF), be32(7)})), {untimed("/o", {Other{}, Int{7}})}},
        {"blob running past the end", msg("/o", ",b", cat({be32(64), Bytes{1, 2}})), {}},
        {"unknown tag", msg("/e", ",e", be32(1)), {}},
        {"data past the end", msg("/i", ",i", Bytes{0, 0}), {}},
        {"untimed bundle", bundle(1, {x}), {untimed("/x")}},
        {"bundle with time 0", bundle(0, {x}), {untimed("/x")}},
        {"timed bundle", bundle(1234, {x}), {timed(1234, "/x")}},
        {"nested earlier time takes the outer",
         bundle(9000, {bundle(8000, {x}), bundle(1, {x}), bundle(9500, {x})}),
         {timed(9000, "/x"), timed(9000, "/x"), timed(9500, "/x")}},
        {"a dropped message beside a delivered one", bundle(1, {msg("/e", ",e"), msg("/s", ",s", Bytes{'a'}), x}),
         {untimed("/x")}},
        {"bundle of exactly 16 bytes", cat({padded("#bundle"), be64(5)}), {}},
        {"bundle shorter than 16", cat({padded("#bundle"), Bytes{0, 0}}), {}},
        {"element size -5 counts as 0", cat({padded("#bundle"), be64(1), be32(static_cast<std::uint32_t>(-5)), sized(x)}),
         {untimed("/x")}},
        {"overrunning element loses the rest",
         cat({padded("#bundle"), be64(1), sized(x), be32(400), x}), {untimed("/x")}},
        {"depth 7 decodes", nested(8, x), {untimed("/x")}},
        {"depth 8 is ignored, its siblings are not", bundle(1, {nested(8, x), msg("/y", ",")}), {untimed("/y")}},
        {"element sizes need not be multiples of 4", bundle(1, {Bytes{'/', 'q', 0}, x}), {untimed("/q"), untimed("/x")}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(decoded(c.bytes), c.expected) << c.what;
}

TEST(OscDecode, MessagesWrittenByAnotherEncoder) {
    // liblo's oscsend writes single messages to a file: an encoder we did not write.
    const auto path = std::filesystem::temp_directory_path() / ("korvane-oscsend-" + std::to_string(getpid()) + ".osc");
    const std::string command = "oscsend file://" + path.string() +
                                " /from/liblo ihfdsScmTFNI -7 -5000000000 0.25 0.1 hello sym x 01020304 >/dev/null 2>&1";
    // GTEST_SKIP returns from the test, so the file is read only after the command has exited with
    // 0.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    // Removed before the comparison, so a mismatch leaves no file behind either.
    std::filesystem::remove(path);
    EXPECT_EQ(decoded(bytes),
              (std::vector<Message>{untimed("/from/liblo", {Int{-7}, Int{-2147483647 - 1}, Float{0.25f}, Float{0.1f}, Str{"hello"},
                                                            Str{"sym"}, Other{}, Other{}, Other{}, Other{}, Other{}, Other{}})}));
}

TEST(OscEncode, BytesExact) {
    EXPECT_EQ(encode("/qx/pong", std::vector<Arg>{Int{19}}), cat({padded("/qx/pong"), Bytes{',', 'i', 0, 0}, be32(19)}));
    // A string whose length is a multiple of 4 still needs a terminator, so "abcd" takes 8 bytes.
    EXPECT_EQ(encode("/s", std::vector<Arg>{Str{"abcd"}}), cat({Bytes{'/', 's', 0, 0, ',', 's', 0, 0}, padded("abcd")}));
    EXPECT_EQ(padded("abcd").size(), 8u);
    // An `Other` argument is written as neither tag nor data, leaving the bare comma; that is why
    // the round trip below generates no `Other`.
    EXPECT_EQ(encode("/o", std::vector<Arg>{Other{}}), (Bytes{'/', 'o', 0, 0, ',', 0, 0, 0}));
    EXPECT_EQ(encode("/f", std::vector<Arg>{Float{-2.0f}}), cat({Bytes{'/', 'f', 0, 0, ',', 'f', 0, 0}, be32(0xC0000000)}));
}

TEST(OscEncode, RoundTripsRandomArguments) {
    korvane_base::SplitMix64 rng(11);
    std::vector<Message> out;
    for (int round = 0; round < 500; ++round) {
        std::vector<Arg> args;
        const auto n = rng.next() % 9;
        for (std::uint64_t i = 0; i < n; ++i) {
            switch (rng.next() % 3) {
                case 0: args.emplace_back(Int{static_cast<std::int32_t>(rng.next())}); break;
                // Random bits rather than random values, so infinities, subnormals and NaNs can
                // turn up too.
                case 1: args.emplace_back(Float{std::bit_cast<float>(static_cast<std::uint32_t>(rng.next()))}); break;
                default: {
                    // Lengths 0 to 8 reach every padding amount, including the empty string.
                    // Lowercase letters keep the text valid UTF-8 and free of zeros, which would
                    // end it early on the wire.
                    std::string s(rng.next() % 9, 'a');
                    for (auto& ch : s) ch = static_cast<char>('a' + rng.next() % 26);
                    args.emplace_back(Str{s});
                }
            }
        }
        const std::string address = "/r/" + std::string(rng.next() % 6, 'z');
        // `out` is reused across rounds, so this also relies on `decode` clearing earlier
        // messages.
        decode(encode(address, args), out);
        ASSERT_EQ(out, (std::vector<Message>{untimed(address, args)})) << round;
    }
}

TEST(OscDecode, MutatedAndCutDatagramsNeverCrash) {
    // The seeds start well-formed and differ in shape: a plain message, a bundle within a bundle
    // and a seven-level nest, so damage can land on tags, sizes, time tags and bundle headers.
    const std::vector<Bytes> seeds{
        msg("/qx/note_on", ",iif", cat({be32(60), be32(100), be32(0x40000000)})),
        bundle(77, {msg("/a", ",sb", cat({padded("text"), be32(3), Bytes{1, 2, 3, 0}})), bundle(1, {msg("/b", ",hd", cat({be64(1), be64(2)}))})}),
        nested(7, msg("/deep", ",TFt", be64(9))),
    };
    korvane_base::SplitMix64 rng(5);
    std::vector<Message> out;
    std::size_t delivered = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = seeds[rng.next() % seeds.size()];
        const auto flips = rng.next() % 4;
        // Replaces up to three bytes. This must come before the cut, which can leave `b` empty and
        // make the remainder by `b.size()` undefined.
        for (std::uint64_t i = 0; i < flips; ++i) b[rng.next() % b.size()] = static_cast<std::uint8_t>(rng.next());
        // The new length runs from 0 to the full size, both included.
        if (rng.next() % 2) b.resize(rng.next() % (b.size() + 1));
        // A copy of exactly the datagram's size, so the sanitizer sees any read past it.
        const auto exact = std::make_unique<std::uint8_t[]>(b.size() + (b.empty() ? 1 : 0));
        // For an empty datagram one byte is allocated, but the span passed below still has length
        // 0.
        std::copy(b.begin(), b.end(), exact.get());
        decode(std::span<const std::uint8_t>(exact.get(), b.size()), out);
        for (const auto& m : out) {
            // What a damaged datagram should contain is unknown, so only properties that hold for
            // any delivered message are checked.
            ASSERT_FALSE(m.address.empty());
            ASSERT_EQ(m.address.front(), '/');
            ASSERT_TRUE(korvane::text::valid_utf8(m.address));
        }
        delivered += out.size();
    }
    // Without this the test would also pass if nothing were ever delivered, since the loop above
    // would then check nothing.
    EXPECT_GT(delivered, 1000u);
}

TEST(Utf8, StrictForms) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The limits are tested from both sides: F4 8F BF BF is the last valid sequence and F4 90 80
    // 80 the first beyond it. The final row holds a lone continuation byte, two sequences cut
    // short and a byte that UTF-8 never uses.
    const Case cases[] = {
        {"", true}, {"plain", true}, {"\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x8E\xB8", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong
        {"\xF0\x80\x80\xAF", false},  // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false}, {"\xC3", false}, {"\xE2\x82", false}, {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::text::valid_utf8(c.bytes), c.valid) << c.bytes.size();
}

}  // namespace
