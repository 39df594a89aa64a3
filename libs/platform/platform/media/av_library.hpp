#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <string>

// The FFmpeg functions the MP4 writer calls, bound from the libraries when a video is first
// asked for. Linked at build time, FFmpeg and the 150-odd codec libraries it brings are loaded
// by every program and test that links the platform layer, about a fifth of a second at each
// start, though only the video job ever encodes. Any thread may call `av_library()`: the first
// call opens the libraries (the loader allocates) and later calls share the result; they stay
// loaded until the process ends.
namespace platform::media {

struct AvLibrary {
    // libavutil
    decltype(&::av_buffer_ref) av_buffer_ref = nullptr;
    decltype(&::av_buffer_unref) av_buffer_unref = nullptr;
    decltype(&::av_channel_layout_copy) av_channel_layout_copy = nullptr;
    decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
    decltype(&::av_dict_free) av_dict_free = nullptr;
    decltype(&::av_dict_set) av_dict_set = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer = nullptr;
    decltype(&::av_frame_make_writable) av_frame_make_writable = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_hwdevice_ctx_create) av_hwdevice_ctx_create = nullptr;
    decltype(&::av_hwframe_ctx_alloc) av_hwframe_ctx_alloc = nullptr;
    decltype(&::av_hwframe_ctx_init) av_hwframe_ctx_init = nullptr;
    decltype(&::av_hwframe_get_buffer) av_hwframe_get_buffer = nullptr;
    decltype(&::av_hwframe_transfer_data) av_hwframe_transfer_data = nullptr;
    decltype(&::av_log_set_level) av_log_set_level = nullptr;
    decltype(&::av_strerror) av_strerror = nullptr;
    // libavcodec
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_rescale_ts) av_packet_rescale_ts = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_find_encoder) avcodec_find_encoder = nullptr;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context = nullptr;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
    decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
    // libavformat
    decltype(&::av_interleaved_write_frame) av_interleaved_write_frame = nullptr;
    decltype(&::av_write_trailer) av_write_trailer = nullptr;
    decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2 = nullptr;
    decltype(&::avformat_free_context) avformat_free_context = nullptr;
    decltype(&::avformat_new_stream) avformat_new_stream = nullptr;
    decltype(&::avformat_write_header) avformat_write_header = nullptr;
    decltype(&::avio_closep) avio_closep = nullptr;
    decltype(&::avio_open) avio_open = nullptr;
};

// The bound functions, or nullptr when a library or one of its functions is missing; then
// `av_library_error()` says which, in the loader's words.
const AvLibrary* av_library() noexcept;
const std::string& av_library_error() noexcept;

}  // namespace platform::media
