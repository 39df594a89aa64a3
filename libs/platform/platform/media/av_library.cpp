/*
 * Opens the three FFmpeg libraries at run time and fills a table of function pointers from them.
 * The first question, whether for the table or for the error, does all the loading, and its
 * outcome, good or bad, is kept for the life of the process. Callers get the table only when every
 * function was found.
 */
#include "platform/media/av_library.hpp"

#include <dlfcn.h>

#include <array>
#include <bit>

namespace platform::media {
namespace {

// The outcome of the one attempt: ok goes with a full table and an empty error. When ok is false
// the table may be partly filled, so av_library hides it.
struct Loaded {
    AvLibrary functions;
    bool ok = false;
    std::string error;
};

// The sonames of the major versions the headers describe: a library of another major version
// has another interface, so it is never taken in their place.
std::string soname(const char* name, int major) { return std::string("lib") + name + ".so." + std::to_string(major); }

// F is deduced from the table's field, whose type comes from FFmpeg's own header, so the pointer
// gets the declared signature. The loader itself checks no types: the name must be that of the
// field.
template <class F>
bool bind_one(void* handle, const char* name, F& f, std::string& error) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("FFmpeg has no ") + name;
        return false;
    }
    f = std::bit_cast<F>(symbol);
    return true;
}

// The handles are not kept and nothing closes them, so the pointers in the table stay valid until
// the process ends.
Loaded load() {
    Loaded result;
    // The order here fixes the handle indices used below: 0 for avutil, 1 for avcodec, 2 for
    // avformat.
    const std::array<std::string, 3> names{soname("avutil", LIBAVUTIL_VERSION_MAJOR), soname("avcodec", LIBAVCODEC_VERSION_MAJOR),
                                           soname("avformat", LIBAVFORMAT_VERSION_MAJOR)};
    std::array<void*, 3> handles{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // RTLD_NOW makes an unresolved function show up here as a load error, not in the middle of
        // an encode; RTLD_LOCAL keeps FFmpeg's symbols out of the lookups of libraries loaded
        // later.
        handles[i] = dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char* why = dlerror();
            result.error = why != nullptr ? why : names[i] + " could not be loaded";
            return result;
        }
    }
    AvLibrary& l = result.functions;
    auto bind = [&](void* handle, const char* name, auto& f) { return bind_one(handle, name, f, result.error); };
    // The chain stops at the first missing name, so the error tells of that one, for instance
    // "FFmpeg has no av_strerror". A new function needs its field in AvLibrary and a line here
    // with the handle of the library that exports it; without the line its pointer stays null
    // although ok is true.
    result.ok = true
        && bind(handles[0], "av_buffer_ref", l.av_buffer_ref)
        && bind(handles[0], "av_buffer_unref", l.av_buffer_unref)
        && bind(handles[0], "av_channel_layout_copy", l.av_channel_layout_copy)
        && bind(handles[0], "av_channel_layout_default", l.av_channel_layout_default)
        && bind(handles[0], "av_dict_free", l.av_dict_free)
        && bind(handles[0], "av_dict_set", l.av_dict_set)
        && bind(handles[0], "av_frame_alloc", l.av_frame_alloc)
        && bind(handles[0], "av_frame_free", l.av_frame_free)
        && bind(handles[0], "av_frame_get_buffer", l.av_frame_get_buffer)
        && bind(handles[0], "av_frame_make_writable", l.av_frame_make_writable)
        && bind(handles[0], "av_frame_unref", l.av_frame_unref)
        && bind(handles[0], "av_hwdevice_ctx_create", l.av_hwdevice_ctx_create)
        && bind(handles[0], "av_hwframe_ctx_alloc", l.av_hwframe_ctx_alloc)
        && bind(handles[0], "av_hwframe_ctx_init", l.av_hwframe_ctx_init)
        && bind(handles[0], "av_hwframe_get_buffer", l.av_hwframe_get_buffer)
        && bind(handles[0], "av_hwframe_transfer_data", l.av_hwframe_transfer_data)
        && bind(handles[0], "av_log_set_level", l.av_log_set_level)
        && bind(handles[0], "av_strerror", l.av_strerror)
        && bind(handles[1], "av_packet_alloc", l.av_packet_alloc)
        && bind(handles[1], "av_packet_free", l.av_packet_free)
        && bind(handles[1], "av_packet_rescale_ts", l.av_packet_rescale_ts)
        && bind(handles[1], "avcodec_alloc_context3", l.avcodec_alloc_context3)
        && bind(handles[1], "avcodec_find_encoder", l.avcodec_find_encoder)
        && bind(handles[1], "avcodec_find_encoder_by_name", l.avcodec_find_encoder_by_name)
        && bind(handles[1], "avcodec_free_context", l.avcodec_free_context)
        && bind(handles[1], "avcodec_open2", l.avcodec_open2)
        && bind(handles[1], "avcodec_parameters_from_context", l.avcodec_parameters_from_context)
        && bind(handles[1], "avcodec_receive_packet", l.avcodec_receive_packet)
        && bind(handles[1], "avcodec_send_frame", l.avcodec_send_frame)
        && bind(handles[2], "av_interleaved_write_frame", l.av_interleaved_write_frame)
        && bind(handles[2], "av_write_trailer", l.av_write_trailer)
        && bind(handles[2], "avformat_alloc_output_context2", l.avformat_alloc_output_context2)
        && bind(handles[2], "avformat_free_context", l.avformat_free_context)
        && bind(handles[2], "avformat_new_stream", l.avformat_new_stream)
        && bind(handles[2], "avformat_write_header", l.avformat_write_header)
        && bind(handles[2], "avio_closep", l.avio_closep)
        && bind(handles[2], "avio_open", l.avio_open);
    return result;
}

// Opened by the first caller; a second thread that asks meanwhile waits for the same result.
const Loaded& loaded() noexcept {
    // A failure is remembered too: installing the libraries while the program runs changes nothing
    // until it is started again. As the function is noexcept, running out of memory while loading
    // ends the process.
    static const Loaded libraries = load();
    return libraries;
}

}  // namespace

const AvLibrary* av_library() noexcept { return loaded().ok ? &loaded().functions : nullptr; }
// Loads the libraries if nobody has asked yet; empty when all went well.
const std::string& av_library_error() noexcept { return loaded().error; }

}  // namespace platform::media
