// The XZ decoder run once over the whole payload, and each of its results turned into one message.
#include "payload.h"

#include "xz.h"

namespace {

const char *message_for(xz_ret result)
{
    switch (result) {
    case XZ_MEM_ERROR:
        return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
        return "XZ-compressed data is corrupt";
    case XZ_BUF_ERROR:
        // In single-call mode this means the output was full with input left: the stream wants
        // more room than the kernel's size allows.
        return "XZ-compressed data is larger than the kernel's size word says";
    default:
        // XZ_OK, XZ_UNSUPPORTED_CHECK and XZ_MEMLIMIT_ERROR cannot come out of a single-call decoder
        // built with CRC-32 only.
        return "Bug in the XZ decompressor";
    }
}

} // namespace

extern "C" int32_t decode_xz_payload(const uint8_t *input, size_t input_length, uint8_t *output,
                                     size_t output_length, payload_error_routine error)
{
    xz_crc32_init();
    xz_dec *state = xz_dec_init(XZ_SINGLE, 0);
    if (state == nullptr) {
        error("XZ decompressor ran out of memory");
        return -1;
    }
    // Single call: the output is the dictionary too, and decoding stops at the stream footer, so the
    // size word after it is never read. The output limit keeps a damaged stream from writing past
    // the kernel's place, over whatever lies behind it (the image itself, after a move).
    xz_buf buffer{input, 0, input_length, output, 0, output_length};
    const xz_ret result = xz_dec_run(state, &buffer);
    // Give the state back before looking at the result, so that the heap is empty either way.
    xz_dec_end(state);
    if (result == XZ_STREAM_END)
        return 0;
    error(message_for(result));
    return -1;
}
