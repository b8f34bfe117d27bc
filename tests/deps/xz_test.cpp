/*
 * Runs the XZ decoder library by itself on a sample file and its compressed form. Each stream goes
 * through one helper that creates a decoder, runs it once over whole buffers and frees it, so the
 * tests compare just the returned status and the output bytes. The CRC-32 routine is checked
 * separately against known values.
 */
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "xz.h"
}

namespace {

std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes in single-call mode, the way the image decodes its payload: straight into the output
// area, which doubles as the dictionary.
xz_ret decode(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out)
{
    // The CRC table must be filled before the decoder checks any header; filling it again on later
    // calls does no harm.
    xz_crc32_init();
    xz_dec *dec = xz_dec_init(XZ_SINGLE, 0);
    if (!dec)
        return XZ_MEM_ERROR;
    xz_buf buf{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
    xz_ret ret = xz_dec_run(dec, &buf);
    xz_dec_end(dec);
    return ret;
}

TEST(XzEmbedded, DecodesArmFilteredStreamInOneCall)
{
    const auto original = read_file(SAMPLE_PATH);
    const auto stream = read_file(SAMPLE_XZ_PATH);
    ASSERT_GT(original.size(), 1000u);
    ASSERT_GT(stream.size(), 12u);

    // Exactly the original's size, so decoding must fit with no spare room.
    std::vector<uint8_t> out(original.size());
    ASSERT_EQ(decode(stream, out), XZ_STREAM_END);
    EXPECT_EQ(out, original);
}

TEST(XzEmbedded, RejectsDamagedStreams)
{
    const auto original = read_file(SAMPLE_PATH);
    const auto stream = read_file(SAMPLE_XZ_PATH);
    std::vector<uint8_t> out(original.size());

    auto bad_magic = stream;
    bad_magic[0] ^= 0xff;
    EXPECT_EQ(decode(bad_magic, out), XZ_FORMAT_ERROR);

    auto cut = stream;
    cut.resize(stream.size() / 2);
    // With the whole input supplied at once, running out of it counts as damage, not as a request
    // for more.
    EXPECT_EQ(decode(cut, out), XZ_DATA_ERROR);

    auto flipped = stream;
    flipped[stream.size() / 2] ^= 0x10;
    // Which error a flipped bit causes depends on where it lands, so any status but success
    // passes.
    EXPECT_NE(decode(flipped, out), XZ_STREAM_END);
}

TEST(XzEmbedded, Crc32MatchesTheStandardCheckValue)
{
    xz_crc32_init();
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(xz_crc32(text, sizeof text, 0), 0xcbf43926u);
    EXPECT_EQ(xz_crc32(text, 0, 0), 0u);
    // Continuing a calculation gives the same result as one pass.
    EXPECT_EQ(xz_crc32(text + 4, 5, xz_crc32(text, 4, 0)), 0xcbf43926u);
}

} // namespace
