/*
 * Encodes NV12 pictures and 16-bit stereo sound to H.264 and AAC and muxes them into an MP4 file
 * through the FFmpeg functions bound at run time. Opening sets up both encoders, then the file and
 * its header; pictures and sound then go in through their own calls, and finish flushes the
 * encoders and writes the trailer. Both kinds of input take the same path: a frame is sent to its
 * encoder, and the packets that are ready are drained into the muxer at once. Errors come back as
 * a Failure made of the step and FFmpeg's text for the code.
 */
#include "platform/media/mp4_writer.hpp"

#include "platform/media/av_library.hpp"

#include <algorithm>

namespace platform::media {
namespace {

constexpr int RATE = 48000;
// The encoders' clocks: picture 45 is at 1.5 s, and sound frame 48000 at 1 s.
constexpr AVRational PICTURE_TIME{1, 30}, SOUND_TIME{1, RATE};

// The bound libraries; only called once `av_library()` has returned them (a writer exists only
// after that, and the queries below ask first).
const AvLibrary& av() noexcept { return *av_library(); }

// FFmpeg's free functions take the address of a pointer and null it. Here that is the deleter's
// own parameter, so the unique_ptr is not disturbed.
struct CodecFree {
    void operator()(AVCodecContext* c) const noexcept { av().avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const noexcept { av().av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const noexcept { av().av_packet_free(&p); }
};
// Drops one reference; the device or pool lives on while a codec context or a frame still holds
// another.
struct BufferFree {
    void operator()(AVBufferRef* b) const noexcept { av().av_buffer_unref(&b); }
};
struct DictFree {
    void operator()(AVDictionary* d) const noexcept { av().av_dict_free(&d); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Buffer = std::unique_ptr<AVBufferRef, BufferFree>;

std::unexpected<Failure> fail(const char* step, int code) { return std::unexpected(Failure{step, error_text(code)}); }
// For FFmpeg calls that report failure by a null pointer and give no code: taken as out of memory.
std::unexpected<Failure> fail(const char* step) { return std::unexpected(Failure{step, error_text(AVERROR(ENOMEM))}); }

}  // namespace

// The library is asked for first because av() dereferences its pointer unchecked.
bool has_encoder(const char* name) noexcept {
    return av_library() != nullptr && av().avcodec_find_encoder_by_name(name) != nullptr;
}

bool h264_and_aac() noexcept {
    return av_library() != nullptr && av().avcodec_find_encoder(AV_CODEC_ID_H264) != nullptr &&
           av().avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Also works without the libraries and for codes FFmpeg does not know: -5 then reads "error
    // -5".
    if (av_library() == nullptr || av().av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

// Everything a writer holds, filled step by step while opening, so the destructor has to cope with
// any part still being null. The two stream pointers are borrowed from the format context and die
// with it.
struct Mp4Writer::State {
    AVFormatContext* format = nullptr;  // owns the streams and, once opened, the file
    Codec picture_codec, sound_codec;
    Buffer device, surfaces;  // the VA-API device and its picture pool, on the hardware only
    AVStream* picture_stream = nullptr;
    AVStream* sound_stream = nullptr;
    Frame picture_frame, surface, sound_frame;
    Packet packet;
    std::int64_t sound_frames = 0;  // sound frames handed to the encoder so far
    int pending = 0;                // frames waiting in `sound_frame`
    bool header_written = false;

    ~State() {
        if (format != nullptr) {
            // After a successful finish pb is already null and the file is not closed twice. A
            // writer dropped earlier closes its file without a trailer, and so without the index
            // that players need.
            if (format->pb != nullptr) av().avio_closep(&format->pb);
            av().avformat_free_context(format);
        }
    }

    // Hands what the encoder has ready to the muxer, on the stream's clock. The sound's priming
    // samples come out before time 0; moving them to the start keeps them as a short lead-in
    // (there is no edit list to hide them).
    std::expected<void, Failure> drain(AVCodecContext* codec, AVStream* stream) {
        // Runs until the encoder wants more input or, after a flush, has nothing left. Because
        // each send is followed by a full drain, the encoder has room for the next frame and does
        // not answer EAGAIN to it.
        for (;;) {
            const int r = av().avcodec_receive_packet(codec, packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return fail("the encoder", r);
            if (codec == sound_codec.get()) {
                // Both stamps move together, which keeps their order. With a padding of 1024 the
                // first packet goes from -1024 to 0, and the sound starts 1024 / 48000 s, about 21
                // ms, later.
                packet->pts += codec->initial_padding;
                packet->dts += codec->initial_padding;
            }
            // The muxer may have chosen another time base for the stream when the header was
            // written, so the stream's value is read here and not assumed.
            av().av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank for the next
            // round. It may hold packets back to put the two streams in time order.
            const int w = av().av_interleaved_write_frame(format, packet.get());
            if (w < 0) return fail("the encoder failed", w);
        }
    }

    // A null frame starts the flush, after which the encoder accepts no more frames.
    std::expected<void, Failure> send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        const int r = av().avcodec_send_frame(codec, frame);
        if (r < 0) return fail("the encoder", r);
        return drain(codec, stream);
    }

    // Chooses VA-API when it is asked for, the encoder exists and a device opens; otherwise
    // libx264. From then on `device` being set means hardware. A failure after the device has
    // opened is returned as an error, with no second try in software.
    std::expected<void, Failure> open_picture(const Mp4Settings& settings) {
        const AVCodec* codec = nullptr;
        if (settings.hardware && has_encoder("h264_vaapi")) {
            AVBufferRef* device_ref = nullptr;
            if (av().av_hwdevice_ctx_create(&device_ref, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) >= 0) {
                device.reset(device_ref);
                codec = av().avcodec_find_encoder_by_name("h264_vaapi");
            }
        }
        if (codec == nullptr) codec = av().avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) return fail("the picture's encoder", AVERROR_ENCODER_NOT_FOUND);
        picture_codec.reset(av().avcodec_alloc_context3(codec));
        if (!picture_codec) return fail("the picture's format");
        AVCodecContext* c = picture_codec.get();
        c->width = static_cast<int>(settings.width);
        c->height = static_cast<int>(settings.height);
        c->time_base = PICTURE_TIME;
        c->framerate = {30, 1};
        c->sample_aspect_ratio = {1, 1};
        // With VA-API the encoder takes surfaces in GPU memory; the software encoder reads the
        // NV12 frame directly.
        c->pix_fmt = device ? AV_PIX_FMT_VAAPI : AV_PIX_FMT_NV12;
        c->bit_rate = 8'000'000;
        // A key frame every 60 pictures is one every 2 s.
        c->gop_size = 60;
        // Without B-frames the packets leave the encoder in picture order.
        c->max_b_frames = 0;
        c->profile = FF_PROFILE_H264_HIGH;
        // These four only label the stream. No colour is converted here, so the caller's NV12 must
        // already be BT.709 in limited range.
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        c->thread_count = settings.threads;
        // MP4 keeps the codec's parameter sets in the file's header, not in front of the key
        // frames. The flag has to be set before the encoder is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (device) {
            AVBufferRef* pool = av().av_hwframe_ctx_alloc(device.get());
            if (pool == nullptr) return fail("the picture's format");
            surfaces.reset(pool);
            // The pool's description must be complete before av_hwframe_ctx_init; sw_format is the
            // layout in which pictures are uploaded.
            auto* fc = reinterpret_cast<AVHWFramesContext*>(pool->data);
            fc->format = AV_PIX_FMT_VAAPI;
            fc->sw_format = AV_PIX_FMT_NV12;
            fc->width = c->width;
            fc->height = c->height;
            fc->initial_pool_size = 8;
            if (const int r = av().av_hwframe_ctx_init(pool); r < 0) return fail("the picture's format", r);
            // A second reference, released with the codec context. The one in `surfaces` stays
            // with the writer, which takes a surface from the pool for each picture.
            c->hw_frames_ctx = av().av_buffer_ref(pool);
            if (c->hw_frames_ctx == nullptr) return fail("the picture's format");
        }
        // Key frames exactly every 60 pictures: no extra ones at scene cuts.
        AVDictionary* raw = nullptr;
        if (!device) {
            if (const int r = av().av_dict_set(&raw, "x264-params", "scenecut=0", 0); r < 0) return fail("the encoder's settings", r);
            if (const int r = av().av_dict_set(&raw, "profile", "high", 0); r < 0) return fail("the encoder's settings", r);
        }
        // avcodec_open2 frees the entries it used and hands back a dictionary of the rest.
        // Ownership is therefore released before the call and taken up again after it, whether or
        // not the encoder opened.
        std::unique_ptr<AVDictionary, DictFree> options(raw);
        raw = options.release();
        const int opened = av().avcodec_open2(c, codec, &raw);
        options.reset(raw);
        if (opened < 0) return fail("the picture's encoder takes no such pictures", opened);

        picture_stream = av().avformat_new_stream(format, nullptr);
        if (picture_stream == nullptr) return fail("the picture's encoder");
        picture_stream->time_base = PICTURE_TIME;
        // Copied after the encoder has opened, as its header data does not exist before then.
        if (const int r = av().avcodec_parameters_from_context(picture_stream->codecpar, c); r < 0)
            return fail("the picture's encoder", r);

        picture_frame.reset(av().av_frame_alloc());
        if (!picture_frame) return fail("memory for the encoder");
        // The frame in ordinary memory that the caller's bytes are copied into, on both paths.
        // Format and size must be set before av_frame_get_buffer, which works out the allocation
        // from them.
        picture_frame->format = AV_PIX_FMT_NV12;
        picture_frame->width = c->width;
        picture_frame->height = c->height;
        picture_frame->color_primaries = AVCOL_PRI_BT709;
        picture_frame->color_trc = AVCOL_TRC_BT709;
        picture_frame->colorspace = AVCOL_SPC_BT709;
        picture_frame->color_range = AVCOL_RANGE_MPEG;
        if (const int r = av().av_frame_get_buffer(picture_frame.get(), 0); r < 0) return fail("memory for the encoder", r);
        if (device) {
            // Just an empty shell: its surface comes from the pool, a fresh one for each picture.
            surface.reset(av().av_frame_alloc());
            if (!surface) return fail("memory for the encoder");
        }
        return {};
    }

    std::expected<void, Failure> open_sound() {
        const AVCodec* codec = av().avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (codec == nullptr) return fail("the sound's encoder", AVERROR_ENCODER_NOT_FOUND);
        sound_codec.reset(av().avcodec_alloc_context3(codec));
        if (!sound_codec) return fail("the sound's format");
        AVCodecContext* c = sound_codec.get();
        // Planar floats, one plane per channel; the sound method writes left to plane 0 and right
        // to plane 1 on the strength of this.
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = RATE;
        c->bit_rate = 192'000;
        c->time_base = SOUND_TIME;
        c->profile = FF_PROFILE_AAC_LOW;
        av().av_channel_layout_default(&c->ch_layout, 2);
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int r = av().avcodec_open2(c, codec, nullptr); r < 0) return fail("the sound's encoder takes no such sound", r);

        sound_stream = av().avformat_new_stream(format, nullptr);
        if (sound_stream == nullptr) return fail("the sound's encoder");
        sound_stream->time_base = SOUND_TIME;
        if (const int r = av().avcodec_parameters_from_context(sound_stream->codecpar, c); r < 0)
            return fail("the sound's encoder", r);

        sound_frame.reset(av().av_frame_alloc());
        if (!sound_frame) return fail("memory for the encoder");
        sound_frame->format = AV_SAMPLE_FMT_FLTP;
        sound_frame->sample_rate = RATE;
        // The encoder sets its block size when it opens, so the frame can be sized only now. Sound
        // is gathered to exactly this many frames before it is sent.
        sound_frame->nb_samples = c->frame_size;
        if (const int r = av().av_channel_layout_copy(&sound_frame->ch_layout, &c->ch_layout); r < 0)
            return fail("memory for the encoder", r);
        if (const int r = av().av_frame_get_buffer(sound_frame.get(), 0); r < 0) return fail("memory for the encoder", r);
        return {};
    }

    // Sends what has gathered, stamped with the number of sound frames sent before it: blocks of
    // 1024 get 0, 1024, 2048. Only the last block, sent by finish, may be shorter.
    std::expected<void, Failure> send_sound_block() {
        sound_frame->nb_samples = pending;
        sound_frame->pts = sound_frames;
        sound_frames += pending;
        pending = 0;
        return send(sound_codec.get(), sound_stream, sound_frame.get());
    }
};

Mp4Writer::Mp4Writer(std::unique_ptr<State> state) : s_(std::move(state)) {}
Mp4Writer::~Mp4Writer() = default;

bool Mp4Writer::on_hardware() const noexcept { return s_->device != nullptr; }

std::expected<std::unique_ptr<Mp4Writer>, Failure> Mp4Writer::open(const std::filesystem::path& path,
                                                                   const Mp4Settings& settings) {
    if (av_library() == nullptr) return std::unexpected(Failure{"the video libraries", av_library_error()});
    // The libraries report our failures through their return codes; their running commentary
    // (encoder settings, statistics) would only clutter the programs' own output.
    av().av_log_set_level(AV_LOG_ERROR);
    // From here on an early return drops the State, which releases whatever had been set up so
    // far.
    auto s = std::make_unique<State>();
    if (const int r = av().avformat_alloc_output_context2(&s->format, nullptr, "mp4", path.c_str()); r < 0 || s->format == nullptr)
        return fail("the writer's settings", r < 0 ? r : AVERROR(ENOMEM));
    if (auto r = s->open_picture(settings); !r) return std::unexpected(std::move(r.error()));
    if (auto r = s->open_sound(); !r) return std::unexpected(std::move(r.error()));
    // Opened once both encoders are ready, so settings they refuse do not empty a file that
    // already exists at this path.
    if (const int r = av().avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
        return fail("", r);  // the file itself: its name says it, with the system's reason
    s->packet.reset(av().av_packet_alloc());
    if (!s->packet) return fail("memory for the encoder");
    // Edit lists off: the sound's lead-in is played, and every reader shows the same start.
    AVDictionary* raw = nullptr;
    // The picture track keeps the encoder's clock of 1/30 s, so a picture's time is its number.
    if (const int r = av().av_dict_set(&raw, "use_editlist", "0", 0); r < 0) return fail("the writer's settings", r);
    if (const int r = av().av_dict_set(&raw, "video_track_timescale", "30", 0); r < 0) return fail("the writer's settings", r);
    // Needs both streams with their parameters and the open file. The muxer leaves the options it
    // did not use in the dictionary, which is freed before the result is looked at.
    const int started = av().avformat_write_header(s->format, &raw);
    av().av_dict_free(&raw);
    if (started < 0) return fail("the encoders did not start", started);
    s->header_written = true;
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(s)));
}

// `frame` is the picture's number and becomes its time, in thirtieths of a second; the numbers
// have to increase from call to call.
std::expected<void, Failure> Mp4Writer::picture(std::span<const std::uint8_t> nv12, std::int64_t frame) {
    AVFrame* f = s_->picture_frame.get();
    const std::size_t w = static_cast<std::size_t>(f->width), h = static_cast<std::size_t>(f->height);
    // A full plane of brightness and half as much of colour: 1920 × 1080 needs 3110400 bytes. The
    // copies below depend on this size.
    if (nv12.size() != w * h * 3 / 2) return std::unexpected(Failure{"memory for the encoder", error_text(AVERROR(EINVAL))});
    // The encoder may still hold the previous picture's buffer; in that case the frame gets a new
    // one and the held picture is not overwritten.
    if (const int r = av().av_frame_make_writable(f); r < 0) return fail("memory for the encoder", r);
    // Row by row, because FFmpeg may pad its rows and linesize can then be larger than the width.
    for (std::size_t y = 0; y < h; ++y) std::copy_n(nv12.data() + y * w, w, f->data[0] + y * static_cast<std::size_t>(f->linesize[0]));
    const std::uint8_t* chroma = nv12.data() + w * h;
    // NV12 colour has half the rows, each as many bytes wide as a brightness row since U and V
    // alternate.
    for (std::size_t y = 0; y < h / 2; ++y) std::copy_n(chroma + y * w, w, f->data[1] + y * static_cast<std::size_t>(f->linesize[1]));
    f->pts = frame;
    if (!s_->device) return s_->send(s_->picture_codec.get(), s_->picture_stream, f);

    AVFrame* surface = s_->surface.get();
    // Lets go of the last surface, which returns to the pool once the encoder has finished with it
    // too.
    av().av_frame_unref(surface);
    if (const int r = av().av_hwframe_get_buffer(s_->surfaces.get(), surface, 0); r < 0) return fail("memory for the encoder", r);
    if (const int r = av().av_hwframe_transfer_data(surface, f, 0); r < 0) return fail("memory for the encoder", r);
    // The upload moves the pixels alone, so the time is set again on the surface.
    surface->pts = frame;
    return s_->send(s_->picture_codec.get(), s_->picture_stream, surface);
}

// Takes interleaved left and right samples in any amount and cuts them into the encoder's blocks;
// the rest waits in the frame. With blocks of 1024 and 1600 frames per call, the first call sends
// one block and keeps 576, and the second sends two and keeps 128.
std::expected<void, Failure> Mp4Writer::sound(std::span<const std::int16_t> samples) {
    AVFrame* f = s_->sound_frame.get();
    const int block = s_->sound_codec->frame_size;
    std::size_t i = 0;
    // Needs a whole pair, so a last sample without its partner is left out.
    while (i + 1 < samples.size()) {
        // Checked only at the start of a block, when the encoder may still hold the one before.
        // The frame may get a new buffer here, which is why the channel pointers are fetched
        // afterwards on each round.
        if (s_->pending == 0) {
            if (const int r = av().av_frame_make_writable(f); r < 0) return fail("memory for the encoder", r);
        }
        auto* left = reinterpret_cast<float*>(f->data[0]);
        auto* right = reinterpret_cast<float*>(f->data[1]);
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(block - s_->pending), (samples.size() - i) / 2);
        for (std::size_t k = 0; k < take; ++k, i += 2) {
            // -32768 becomes exactly -1.0 and 32767 just under 1.0.
            left[s_->pending + static_cast<int>(k)] = static_cast<float>(samples[i]) / 32768.0f;
            right[s_->pending + static_cast<int>(k)] = static_cast<float>(samples[i + 1]) / 32768.0f;
        }
        s_->pending += static_cast<int>(take);
        if (s_->pending == block) {
            if (auto r = s_->send_sound_block(); !r) return r;
        }
    }
    return {};
}

// The order matters: the last partial block goes in before the sound encoder is flushed, and both
// encoders are empty before the trailer, which indexes all packets. The writer takes no pictures
// or sound afterwards.
std::expected<void, Failure> Mp4Writer::finish() {
    auto finishing = [](std::expected<void, Failure> r) -> std::expected<void, Failure> {
        // Replaces the step with one wording for the whole ending and keeps FFmpeg's reason.
        if (!r) return std::unexpected(Failure{"the video could not be finished", std::move(r.error().message)});
        return {};
    };
    if (s_->pending > 0) {
        if (auto r = finishing(s_->send_sound_block()); !r) return r;
    }
    if (auto r = finishing(s_->send(s_->picture_codec.get(), s_->picture_stream, nullptr)); !r) return r;
    if (auto r = finishing(s_->send(s_->sound_codec.get(), s_->sound_stream, nullptr)); !r) return r;
    if (const int r = av().av_write_trailer(s_->format); r < 0) return fail("the video could not be finished", r);
    // Closed here and not left to the destructor, which ignores the result: closing writes out the
    // last buffered bytes, and a full disk may show only then.
    if (const int r = av().avio_closep(&s_->format->pb); r < 0) return fail("the video could not be finished", r);
    return {};
}

}  // namespace platform::media
