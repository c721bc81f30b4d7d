/*
 * Runs one video through decode, filter, encode and mux with FFmpeg, holding the whole state of a
 * run in one object. It first probes the source and fixes the timing and layout, then opens the
 * output with one track for the picture and one for each audio stream that overlaps it. After
 * that, packets are read one by one: each goes to its track's decoder, the frames pass through
 * that track's filter graph, and the encoder's packets are interleaved into the file. At the end
 * each track is flushed in the same direction before the trailer is written. Filter functions are
 * reached through the loaded filter library, so that must be present before a job is built.
 */
#include "app/export/video_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "app/export/export_files.hpp"
#include "app/export/filter_library.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/image_renderer.hpp"

namespace quillmere {

namespace {

// Sets the resampler's target, the encoder's rate and the encoder's time base, so that one audio
// timestamp unit is one sample.
constexpr int kAudioSampleRate = 48000;

// The one error for whatever goes wrong on the reading side: opening, probing, decoding or
// filtering.
platform::Error corruptSource() { return platform::cocoaError(platform::cocoa_error::fileReadCorruptFile); }

// The error of a failed write into the destination: a full disk or a size limit says so.
platform::Error writeFailure(int averror) {
    // FFmpeg returns system errors as negated errno values and its own errors as large tags.
    // AVERROR(ENOSPC) is -28 on Linux and gives 28, which is in range, while AVERROR_EOF lies far
    // above 4096 and falls through to the unknown write error.
    if (averror < 0 && AVUNERROR(averror) > 0 && AVUNERROR(averror) < 4096) {
        const int err = AVUNERROR(averror);
        // EFBIG means that a file size limit was hit; it is reported like a full disk, as the user
        // sees the same thing: no room for the file.
        if (err == EFBIG) return platform::cocoaError(platform::cocoa_error::fileWriteOutOfSpace);
        return platform::fileWriteError(err);
    }
    return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
}

// Turns a timestamp into seconds: 1500 in a time base of 1/600 gives 2.5.
double seconds(std::int64_t value, AVRational base) { return double(value) * av_q2d(base); }

std::string channelLayoutText(const AVChannelLayout& layout) {
    char text[128] = {0};
    // The text goes into the abuffer arguments, which need some layout, hence a fallback name
    // instead of an error.
    if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return "stereo";
    return text;
}

// The filter library; processVideo loads it before anything here runs.
const FilterLibrary& filterCalls() { return *filterLibrary(); }

// Owns one filter graph. `source` and `sink` belong to the graph and go away with it, so only
// `graph` is freed. A failed build() may leave a partly made graph here, which the destructor
// releases; build() is meant to be called once per object.
struct FilterGraph {
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    ~FilterGraph() {
        if (graph) filterCalls().graphFree(&graph);
    }

    // Builds "buffer/abuffer (args) -> description -> buffersink/abuffersink".
    bool build(bool video, const std::string& sourceArgs, const std::string& description) {
        graph = filterCalls().graphAlloc();
        if (graph == nullptr) return false;
        // Zero lets libavfilter choose the number of threads; it is set before filters are created
        // in the graph.
        graph->nb_threads = 0;
        const AVFilter* in = filterCalls().getByName(video ? "buffer" : "abuffer");
        const AVFilter* out = filterCalls().getByName(video ? "buffersink" : "abuffersink");
        if (in == nullptr || out == nullptr) return false;
        if (filterCalls().graphCreateFilter(&source, in, "in", sourceArgs.c_str(), nullptr, graph) < 0) return false;
        if (filterCalls().graphCreateFilter(&sink, out, "out", nullptr, nullptr, graph) < 0) return false;
        // The two lists are named from the side of the filters that already exist: "outputs" holds
        // the open output of the source, which feeds the description's input "in", and "inputs"
        // holds the open input of the sink, which takes the description's result "out".
        AVFilterInOut* outputs = filterCalls().inoutAlloc();
        AVFilterInOut* inputs = filterCalls().inoutAlloc();
        if (outputs == nullptr || inputs == nullptr) {
            filterCalls().inoutFree(&outputs);
            filterCalls().inoutFree(&inputs);
            return false;
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // The parser takes both lists by address and may change them, so whatever is left in them
        // is freed afterwards, whether it succeeded or not.
        int rc = filterCalls().graphParse(graph, description.c_str(), &inputs, &outputs, nullptr);
        filterCalls().inoutFree(&outputs);
        filterCalls().inoutFree(&inputs);
        if (rc < 0) return false;
        // Links and formats are negotiated only here, so a description that parses can still fail
        // at this point, for example when two filters share no pixel format.
        return filterCalls().graphConfig(graph, nullptr) >= 0;
    }
};

// Owns a decoder or encoder context. avcodec_free_context accepts a null context, so a track that
// was abandoned halfway through its setup can be destroyed as it is.
struct CodecContext {
    AVCodecContext* context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};

// One source stream that goes into the output: its decoder, filters, encoder and output stream.
struct Track {
    // Index of the stream in the input file; trackOf() matches packets against it. The index in
    // the output differs and is read from `output`.
    int sourceIndex = -1;
    bool video = false;
    CodecContext decoder;
    FilterGraph filters;
    CodecContext encoder;
    // Belongs to the output format context and is not freed here.
    AVStream* output = nullptr;
    // Set once the filter source has been closed, so that the end of the stream is signalled to
    // the filters a single time.
    bool flushed = false;
    // Video only, in the source stream's time base: the first picture's time, which becomes 0, and
    // the end of the last picture from there.
    std::int64_t firstPts = AV_NOPTS_VALUE;
    std::int64_t endPts = AV_NOPTS_VALUE;
    // Length of one frame at the stream's nominal rate, used when a decoded picture carries no
    // duration of its own; 0 when the rate is unknown.
    std::int64_t nominalFrameDuration = 0;
};

// Holds one packet that is reused across a loop; its contents are released per round, the packet
// itself at the end of the scope.
struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};
// The same for a decoded or filtered frame.
struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

// FFmpeg can be built without some filters, zscale among them as it needs an extra library, so
// optional ones are looked up by name first.
bool filterExists(const char* name) { return filterCalls().getByName(name) != nullptr; }

// Needs both a depth above 8 bits and a PQ or HLG transfer curve. A 10-bit SDR source and an 8-bit
// file merely tagged as PQ both count as SDR. An unknown pixel format has no descriptor and also
// counts as SDR.
bool isHdr(const AVCodecParameters* par) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(par->format));
    const bool deep = desc != nullptr && desc->comp[0].depth > 8;
    return deep && (par->color_trc == AVCOL_TRC_SMPTE2084 || par->color_trc == AVCOL_TRC_ARIB_STD_B67);
}

// The turn and mirroring of the stream's display matrix: mirrored first, then turned clockwise.
std::pair<int, bool> displayTurn(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit values; with none, or with a shorter block, the picture is taken
    // as upright.
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) return {0, false};
    std::int32_t matrix[9];
    // Copied out because the flip below changes the matrix in place and the stream's own data must
    // stay as it is.
    std::memcpy(matrix, data, sizeof matrix);
    // A reflection makes the determinant of the 2×2 part negative. The products are taken as
    // doubles because the entries are 16.16 fixed point: 65536 × 65536 no longer fits into 32
    // bits.
    const double determinant = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3];
    const bool mirrored = determinant < 0;
    // Takes the reflection out, so that what remains is a plain rotation whose angle can be read.
    if (mirrored) av_display_matrix_flip(matrix, 1, 0);
    // av_display_rotation_get counts counterclockwise, hence the sign. It gives NaN for a matrix
    // without a usable scale, which is then treated as no turn.
    const double angle = -av_display_rotation_get(matrix);
    if (!std::isfinite(angle)) return {0, mirrored};
    // Rounds to the nearest quarter turn and brings it into 0 to 3. An angle of -90 gives -1, the
    // remainder keeps the sign, and adding 4 makes it 3, so 270.
    int quarter = int(std::lround(angle / 90.0)) % 4;
    if (quarter < 0) quarter += 4;
    return {quarter * 90, mirrored};
}

// The items that the MPEG-4 muxer writes in the iTunes form (and "creation_time", which goes into the
// movie header); the muxer leaves any other item out unless it writes QuickTime metadata keys.
bool heldByItunesItems(std::string_view key) {
    static constexpr std::string_view kItems[] = {
        "title", "artist", "author", "album_artist", "composer", "album", "date", "comment", "genre",
        "copyright", "grouping", "lyrics", "description", "synopsis", "show", "episode_id", "network",
        "keywords", "track", "disc", "compilation", "creation_time",
    };
    // The comparison is exact and case-sensitive; a key in another spelling counts as not held and
    // leads to the QuickTime keys.
    return std::find(std::begin(kItems), std::end(kItems), key) != std::end(kItems);
}

// One export job, good for a single run(). Success is recorded in `finished_`; whichever way the
// job ends otherwise, the destructor removes the partial output, so the steps can simply return
// their error.
class VideoExport {
public:
    VideoExport(const std::filesystem::path& source, const std::filesystem::path& destination,
                const SocialExportOptions& options, std::stop_token stop)
        : sourcePath_(source), destinationPath_(destination), options_(options), stop_(std::move(stop)) {}

    ~VideoExport() {
        // Codecs, filters and both files are released before the unlink, so that nothing is still
        // writing to the file when it is removed.
        tracks_.clear();
        if (output_ != nullptr) {
            if (output_->pb != nullptr) avio_closep(&output_->pb);
            avformat_free_context(output_);
        }
        if (input_ != nullptr) avformat_close_input(&input_);
        // `outputOpened_` limits the removal to a file that this job itself has created; a run
        // that fails before that point leaves the destination alone here.
        if (!finished_ && outputOpened_) ::unlink(destinationPath_.c_str());
    }

    // The order is fixed: openOutput() needs the layout, frame duration and picture interval that
    // openSource() works out, and transcode() needs the tracks and the written header.
    platform::Status run() {
        if (auto opened = openSource(); !opened) return opened;
        if (auto made = openOutput(); !made) return made;
        if (auto looped = transcode(); !looped) return looped;
        // A stop that arrives while the trailer is being written still counts: `finished_` stays
        // false and the complete file is deleted again.
        if (stop_.stop_requested()) return platform::cancellationError();
        finished_ = true;
        return platform::okStatus();
    }

private:
    platform::Status openSource() {
        AVDictionary* dictionary = nullptr;
        av_dict_set(&dictionary, "protocol_whitelist", "file", 0);
        // Only these container formats may be probed, whatever the content of the file looks like.
        av_dict_set(&dictionary, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,avi", 0);
        // "file:" keeps a name such as "concat:a|b" from being read as another protocol.
        const std::string url = "file:" + sourcePath_.string();
        // On failure FFmpeg frees the context and sets `input_` to null, so the destructor has
        // nothing to close. Options that were not used stay in the dictionary and are freed next.
        const int rc = avformat_open_input(&input_, url.c_str(), nullptr, &dictionary);
        av_dict_free(&dictionary);
        if (rc < 0) return corruptSource();
        // Some containers state the size, pixel format or rates only in the packets; this reads
        // ahead to fill them in before they are used below.
        if (avformat_find_stream_info(input_, nullptr) < 0) return corruptSource();

        AVStream* video = nullptr;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* s = input_->streams[i];
            // Cover art is also stored as a video stream, but holds a single attached picture; the
            // first stream that is not such a picture is taken.
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                video = s;
                break;
            }
        }
        if (video == nullptr) return corruptSource();
        const AVCodecParameters* par = video->codecpar;
        // The product is formed in 64 bits so that large sizes cannot wrap around below the limit.
        // Positive sizes also matter to videoLayout(), which divides by them.
        if (par->width <= 0 || par->height <= 0 ||
            std::uint64_t(par->width) * std::uint64_t(par->height) > platform::photos::kMaxImagePixels)
            return corruptSource();

        // Start and duration together give the interval of the picture, against which audio is cut
        // in addAudioTrack().
        videoStart_ = video->start_time != AV_NOPTS_VALUE ? seconds(video->start_time, video->time_base) : 0;
        if (video->duration != AV_NOPTS_VALUE && video->duration > 0) {
            videoDuration_ = seconds(video->duration, video->time_base);
        } else if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
            // The container's duration is in microseconds. With 10000000 and a picture that starts
            // at 0.5 s this gives 9.5 s; a negative start is taken as 0 so that it does not
            // lengthen the picture.
            videoDuration_ = double(input_->duration) / AV_TIME_BASE - std::max(0.0, videoStart_);
        }
        if (!(std::isfinite(videoDuration_) && videoDuration_ > 0)) return corruptSource();

        AVRational rate = video->avg_frame_rate;
        // The average rate is preferred and the guessed base rate is the fallback. With neither,
        // `nominal` is 0 and frameDurationTicks() settles on 30 frames a second, which is 2000
        // ticks.
        if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
        const double nominal = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        ticks_ = frameDurationTicks(nominal);
        const auto [rotation, mirrored] = displayTurn(video);
        layout_ = videoLayout(options_.preset, par->width, par->height, rotation, mirrored);
        videoIndex_ = video->index;
        return platform::okStatus();
    }

    platform::Status openDecoder(Track& track, const AVStream* stream) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (codec == nullptr) return corruptSource();
        track.decoder.context = avcodec_alloc_context3(codec);
        if (track.decoder.context == nullptr) return corruptSource();
        if (avcodec_parameters_to_context(track.decoder.context, stream->codecpar) < 0) return corruptSource();
        // Lets the decoder interpret packet times; the frames it returns are in this time base
        // too, which the filter source is told in turn.
        track.decoder.context->pkt_timebase = stream->time_base;
        // Zero lets the decoder pick its thread count. With frame threads it holds back several
        // frames, which come out when decode() flushes it.
        track.decoder.context->thread_count = 0;
        if (avcodec_open2(track.decoder.context, codec, nullptr) < 0) return corruptSource();
        return platform::okStatus();
    }

    std::string videoFilters(const AVStream* stream, bool& toneMapped) const {
        std::vector<std::string> chain;
        toneMapped = false;
        // Both filters are needed. When one is missing, the picture goes through unconverted and
        // `toneMapped` stays false, so that the encoder keeps the source's colour tags.
        if (isHdr(stream->codecpar) && filterExists("zscale") && filterExists("tonemap")) {
            // Tone mapping needs linear light in floating point, so the curve is undone first,
            // then the primaries are changed, the highlights compressed, and the BT.709 curve,
            // matrix and limited range applied.
            chain.push_back("zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                            "zscale=t=bt709:m=bt709:r=tv");
            toneMapped = true;
        }
        // The turn comes before the scaling because the layout's scaled and canvas sizes are those
        // of the upright picture.
        if (layout_.mirrored) chain.push_back("hflip");
        if (layout_.rotation == 90) chain.push_back("transpose=clock");
        if (layout_.rotation == 180) chain.push_back("hflip,vflip");
        if (layout_.rotation == 270) chain.push_back("transpose=cclock");
        chain.push_back("scale=w=" + std::to_string(layout_.scaledWidth) + ":h=" + std::to_string(layout_.scaledHeight) +
                        ":flags=bicubic");
        // Cuts evenly around the centre: a scaled width of 3413 on a canvas 1080 wide gives x =
        // 2333 / 2 = 1166. The offsets cannot be negative, as videoLayout() keeps the scaled size
        // at least as large as the canvas.
        chain.push_back("crop=w=" + std::to_string(layout_.renderWidth) + ":h=" + std::to_string(layout_.renderHeight) +
                        ":x=" + std::to_string((layout_.scaledWidth - layout_.renderWidth) / 2) +
                        ":y=" + std::to_string((layout_.scaledHeight - layout_.renderHeight) / 2));
        chain.push_back("setsar=1");
        // Timestamps start at 0 (decode() moves them), then one frame every `ticks_` of 1/60000 s.
        chain.push_back("fps=fps=" + std::to_string(kVideoTimescale) + "/" + std::to_string(ticks_));
        // Matches the encoder's pixel format, which is set separately in addVideoTrack(); the two
        // must change together.
        chain.push_back("format=yuv420p");
        std::string joined;
        for (const auto& f : chain) joined += (joined.empty() ? "" : ",") + f;
        return joined;
    }

    platform::Status addVideoTrack() {
        const AVStream* stream = input_->streams[videoIndex_];
        auto track = std::make_unique<Track>();
        track->sourceIndex = videoIndex_;
        track->video = true;
        if (auto opened = openDecoder(*track, stream); !opened) return opened;
        AVCodecContext* dec = track->decoder.context;
        // An unknown ratio is stored as 0/1; square pixels are assumed then.
        const AVRational sar = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : AVRational{1, 1};
        // The filter source is described by what the decoder delivers. Its time base is the
        // stream's, so picture times and `endPts` can be handed over without conversion.
        const std::string args = "video_size=" + std::to_string(dec->width) + "x" + std::to_string(dec->height) +
                                 ":pix_fmt=" + std::to_string(int(dec->pix_fmt)) +
                                 ":time_base=" + std::to_string(stream->time_base.num) + "/" +
                                 std::to_string(stream->time_base.den) + ":pixel_aspect=" + std::to_string(sar.num) +
                                 "/" + std::to_string(sar.den);
        bool toneMapped = false;
        if (dec->pix_fmt == AV_PIX_FMT_NONE || !track->filters.build(true, args, videoFilters(stream, toneMapped)))
            return corruptSource();
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            track->nominalFrameDuration = av_rescale_q(1, av_inv_q(rate), stream->time_base);

        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (x264 == nullptr) return platform::cocoaError(platform::cocoa_error::fileWriteUnsupportedScheme);
        AVCodecContext* enc = avcodec_alloc_context3(x264);
        // Handed to the track at once, so that each early return below frees it.
        track->encoder.context = enc;
        if (enc == nullptr) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
        enc->width = layout_.renderWidth;
        enc->height = layout_.renderHeight;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->sample_aspect_ratio = AVRational{1, 1};
        // One unit is 1/60000 s, so at 25 frames a second successive pictures are 2400 apart.
        enc->time_base = AVRational{1, kVideoTimescale};
        enc->framerate = AVRational{kVideoTimescale, ticks_};
        enc->thread_count = 0;
        if (toneMapped) {
            enc->color_primaries = AVCOL_PRI_BT709;
            enc->color_trc = AVCOL_TRC_BT709;
            enc->colorspace = AVCOL_SPC_BT709;
            enc->color_range = AVCOL_RANGE_MPEG;
        } else {
            // Without tone mapping no filter changes primaries or transfer curve, so the source's
            // tags still describe the picture.
            enc->color_primaries = stream->codecpar->color_primaries;
            enc->color_trc = stream->codecpar->color_trc;
            enc->colorspace = stream->codecpar->color_space;
            enc->color_range = AVCOL_RANGE_MPEG;
        }
        // MP4 keeps the codec's parameter sets in the file header instead of in the stream. The
        // flag must be set before avcodec_open2, which is when they are produced.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* settings = nullptr;
        av_dict_set(&settings, "preset", kX264Preset, 0);
        av_dict_set(&settings, "crf", kX264Crf, 0);
        av_dict_set(&settings, "profile", "high", 0);
        const int rc = avcodec_open2(enc, x264, &settings);
        av_dict_free(&settings);
        if (rc < 0) return platform::cocoaError(platform::cocoa_error::fileWriteUnsupportedScheme);
        // Comes after the encoder is open, because the stream's parameters are copied from it,
        // including those header bytes.
        if (auto added = addOutputStream(*track); !added) return added;
        tracks_.push_back(std::move(track));
        return platform::okStatus();
    }

    platform::Status addAudioTrack(int index) {
        const AVStream* stream = input_->streams[index];
        // Only the part that overlaps the picture goes along, at its place relative to the picture.
        const double start = stream->start_time != AV_NOPTS_VALUE ? seconds(stream->start_time, stream->time_base) : 0;
        // With no duration from the stream or the container the end equals the start, the overlap
        // is empty and the track is left out.
        double end = start;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            end = start + seconds(stream->duration, stream->time_base);
        } else if (input_->duration != AV_NOPTS_VALUE) {
            end = double(input_->duration) / AV_TIME_BASE;
        }
        const double videoEnd = videoStart_ + videoDuration_;
        // With a picture from 0.5 s to 10.5 s and audio from 0 s to 10 s, the part from 0.5 s to
        // 10 s is kept.
        const double from = std::max(start, videoStart_);
        const double to = std::min(end, videoEnd);
        // No overlap is no error: no track is made, and transcode() drops the stream's packets
        // because trackOf() does not find one.
        if (!(to > from)) return platform::okStatus();

        auto track = std::make_unique<Track>();
        track->sourceIndex = index;
        if (auto opened = openDecoder(*track, stream); !opened) return opened;
        AVCodecContext* dec = track->decoder.context;
        if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0) return corruptSource();
        // Some files give only a channel count; the usual layout for that count is assumed so that
        // it can be named and mixed down.
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&dec->ch_layout, dec->ch_layout.nb_channels);
        const bool mono = dec->ch_layout.nb_channels == 1;
        const std::string args = "time_base=" + std::to_string(stream->time_base.num) + "/" +
                                 std::to_string(stream->time_base.den) +
                                 ":sample_rate=" + std::to_string(dec->sample_rate) +
                                 ":sample_fmt=" + av_get_sample_fmt_name(dec->sample_fmt) +
                                 ":channel_layout=" + channelLayoutText(dec->ch_layout);
        char trim[256];
        // atrim works in the source's own times, then the picture's start is subtracted: audio
        // starting at 1 s with a picture starting at 0.5 s begins at 0.5 s in the output, and the
        // offset between the two is kept.
        std::snprintf(trim, sizeof trim, "atrim=start=%.6f:end=%.6f,asetpts=PTS-%.6f/TB,", from, to, videoStart_);
        // Brings the sound into the form the encoder is opened with: rate, float planar samples,
        // mono or stereo (more channels are mixed down), and blocks of 1024 samples, the AAC frame
        // size. With p=0 the last block stays short instead of being filled with silence.
        const std::string description = std::string(trim) + "aresample=" + std::to_string(kAudioSampleRate) +
                                        ",aformat=sample_fmts=fltp:channel_layouts=" + (mono ? "mono" : "stereo") +
                                        ",asetnsamples=n=1024:p=0";
        if (dec->sample_fmt == AV_SAMPLE_FMT_NONE || !track->filters.build(false, args, description))
            return corruptSource();

        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) return platform::cocoaError(platform::cocoa_error::fileWriteUnsupportedScheme);
        AVCodecContext* enc = avcodec_alloc_context3(aac);
        track->encoder.context = enc;
        if (enc == nullptr) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
        enc->sample_rate = kAudioSampleRate;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        if (mono) av_channel_layout_default(&enc->ch_layout, 1);
        else av_channel_layout_default(&enc->ch_layout, 2);
        enc->bit_rate = mono ? 128000 : 192000;
        enc->time_base = AVRational{1, kAudioSampleRate};
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc, aac, nullptr) < 0)
            return platform::cocoaError(platform::cocoa_error::fileWriteUnsupportedScheme);
        if (auto added = addOutputStream(*track); !added) return added;
        // The language is metadata as well and is left out when metadata is to be stripped.
        if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
            language != nullptr && !options_.stripGPS)
            av_dict_set(&track->output->metadata, "language", language->value, 0);
        tracks_.push_back(std::move(track));
        return platform::okStatus();
    }

    platform::Status addOutputStream(Track& track) {
        track.output = avformat_new_stream(output_, nullptr);
        if (track.output == nullptr) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
        if (avcodec_parameters_from_context(track.output->codecpar, track.encoder.context) < 0)
            return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
        // Only a wish: the muxer may choose another time base when the header is written, which is
        // why encode() rescales each packet.
        track.output->time_base = track.encoder.context->time_base;
        if (track.video) track.output->avg_frame_rate = track.encoder.context->framerate;
        return platform::okStatus();
    }

    platform::Status openOutput() {
        // The muxer reopens the file by this address to move the index to the front.
        const std::string url = "file:" + destinationPath_.string();
        // Must exist before the tracks are added, since they read its format flags and create
        // their streams in it.
        if (avformat_alloc_output_context2(&output_, nullptr, "mp4", url.c_str()) < 0 || output_ == nullptr)
            return platform::cocoaError(platform::cocoa_error::fileWriteUnsupportedScheme);
        // Added first, so that the picture is stream 0 of the output.
        if (auto added = addVideoTrack(); !added) return added;
        // Every audio stream of the source is considered, in its order there. One that overlaps
        // the picture but cannot be decoded fails the whole export.
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            if (input_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (auto added = addAudioTrack(int(i)); !added) return added;
        }
        if (options_.stripGPS) {
            // No metadata at all, not even the muxer's own "encoder" tag.
            output_->flags |= AVFMT_FLAG_BITEXACT;
        } else {
            const AVDictionaryEntry* entry = nullptr;
            // An empty key with the ignore-suffix flag matches every entry, and passing the last
            // one back moves on to the next.
            while ((entry = av_dict_get(input_->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
                const std::string_view key = entry->key;
                // The container's own description of the source file is no metadata of the video.
                if (key == "major_brand" || key == "minor_version" || key == "compatible_brands" || key == "encoder")
                    continue;
                // One such item is enough to switch the form for the whole file, as the muxer
                // option applies to all items.
                if (!heldByItunesItems(key)) quickTimeKeys_ = true;
                av_dict_set(&output_->metadata, entry->key, entry->value, 0);
            }
        }

        // A file the run left at this name is replaced, never appended to.
        ::unlink(destinationPath_.c_str());
        AVDictionary* ioOptions = nullptr;
        av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
        const int rc = avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
        av_dict_free(&ioOptions);
        if (rc < 0) return writeFailure(rc);
        // From here on a run that does not finish removes the file.
        outputOpened_ = true;
        // Allocated with FFmpeg's allocator because the format context frees it. It also applies
        // when the muxer opens the file again.
        output_->protocol_whitelist = av_strdup("file");
        AVDictionary* muxOptions = nullptr;
        // The index goes to the front, so that the file plays while it downloads. Items that the iTunes
        // form cannot hold (a phone's location, make, model and date, a camera's make and model) make
        // the muxer write QuickTime metadata keys instead, which hold every item under its own name.
        av_dict_set(&muxOptions, "movflags", quickTimeKeys_ ? "+faststart+use_metadata_tags" : "+faststart", 0);
        // All streams must have been added by now. This also settles their final time bases.
        const int written = avformat_write_header(output_, &muxOptions);
        av_dict_free(&muxOptions);
        if (written < 0) return writeFailure(written);
        return platform::okStatus();
    }

    // Null stands for a stream that is not exported, such as subtitles, a second video or audio
    // outside the picture.
    Track* trackOf(int sourceIndex) {
        for (auto& t : tracks_) {
            if (t->sourceIndex == sourceIndex) return t.get();
        }
        return nullptr;
    }

    // Encodes a frame (nullptr flushes) and writes every packet the encoder gives.
    platform::Status encode(Track& track, AVFrame* frame) {
        // The encoder cannot refuse a frame for being full here, because each call takes out all
        // finished packets before it returns.
        int rc = avcodec_send_frame(track.encoder.context, frame);
        if (rc < 0 && rc != AVERROR_EOF) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
        Packet out;
        for (;;) {
            rc = avcodec_receive_packet(track.encoder.context, out.packet);
            // EAGAIN means that the encoder wants more frames first, EOF that a flush is complete;
            // both are normal ends.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return platform::okStatus();
            if (rc < 0) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
            av_packet_rescale_ts(out.packet, track.encoder.context->time_base, track.output->time_base);
            out.packet->stream_index = track.output->index;
            // Takes over the packet's data and leaves the packet blank, so it can be used again
            // without an unref. The muxer holds packets back until it can write the streams in
            // time order.
            rc = av_interleaved_write_frame(output_, out.packet);
            if (rc < 0) return writeFailure(rc);
        }
    }

    // Moves every frame that the filters have ready into the encoder.
    platform::Status drainFilters(Track& track) {
        Frame filtered;
        for (;;) {
            int rc = filterCalls().sinkGetFrame(track.filters.sink, filtered.frame);
            // Nothing ready is normal: the fps filter waits for the next picture, and the audio
            // blocks fill up over several frames.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return platform::okStatus();
            if (rc < 0) return corruptSource();
            const AVRational sinkBase = filterCalls().sinkTimeBase(track.filters.sink);
            // The fps filter counts in frames. At 30 frames a second picture 3 has time 3 in a
            // base of 1/30, which becomes 6000 in the encoder's 1/60000.
            if (filtered.frame->pts != AV_NOPTS_VALUE)
                filtered.frame->pts = av_rescale_q(filtered.frame->pts, sinkBase, track.encoder.context->time_base);
            // The decoder's picture type would otherwise force the encoder to repeat the source's
            // pattern of key frames instead of choosing its own.
            filtered.frame->pict_type = AV_PICTURE_TYPE_NONE;
            platform::Status encoded = encode(track, filtered.frame);
            // Before the status check, so that the frame is empty for the next round; the encoder
            // keeps its own reference.
            av_frame_unref(filtered.frame);
            if (!encoded) return encoded;
        }
    }

    // Moves a picture's time to count from the first picture and notes where it ends.
    static void notePictureTime(Track& track, AVFrame* frame) {
        // A picture without a time is passed on as it is and affects neither the start nor the
        // end.
        if (frame->pts == AV_NOPTS_VALUE) return;
        if (track.firstPts == AV_NOPTS_VALUE) track.firstPts = frame->pts;
        frame->pts -= track.firstPts;
        const std::int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : track.nominalFrameDuration;
        const std::int64_t end = frame->pts + std::max<std::int64_t>(duration, 0);
        // With a first time of 1000, a picture at 1020 that lasts 20 gets time 20 and end 40. The
        // largest end is kept, so a picture that ends earlier cannot pull it back.
        if (track.endPts == AV_NOPTS_VALUE || end > track.endPts) track.endPts = end;
    }

    // Decodes a packet (nullptr flushes) and runs its frames through the filters into the encoder.
    platform::Status decode(Track& track, const AVPacket* packet) {
        int rc = avcodec_send_packet(track.decoder.context, packet);
        if (rc < 0 && rc != AVERROR_EOF) {
            // A damaged packet in the middle is skipped, as players do; a stream that never decodes
            // fails at the end for lack of frames.
            if (packet != nullptr) return platform::okStatus();
        }
        Frame decoded;
        for (;;) {
            rc = avcodec_receive_frame(track.decoder.context, decoded.frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) return corruptSource();
            // FFmpeg's best guess, which fills in from the packet's decoding time when the
            // presentation time is missing or unreliable.
            decoded.frame->pts = decoded.frame->best_effort_timestamp;
            if (track.video) {
                ++decodedVideoFrames_;
                notePictureTime(track, decoded.frame);
            }
            // The filters take their own reference, so the frame here is released right after and
            // reused for the next one.
            rc = filterCalls().sourceAddFrame(track.filters.source, decoded.frame, AV_BUFFERSRC_FLAG_KEEP_REF);
            av_frame_unref(decoded.frame);
            if (rc < 0) return corruptSource();
            if (auto drained = drainFilters(track); !drained) return drained;
        }
        // The flush runs in the order of the data: the decoder's last frames went out above, then
        // the filters are closed and drained, then the encoder is flushed. Another order would
        // lose the frames still held further up.
        if (packet == nullptr && !track.flushed) {
            track.flushed = true;
            // The fps filter keeps a picture only once it knows where the next one starts: the end of the
            // last picture keeps it from dropping that one.
            const int closed = track.endPts != AV_NOPTS_VALUE
                                   ? filterCalls().sourceClose(track.filters.source, track.endPts, 0)
                                   : filterCalls().sourceAddFrame(track.filters.source, nullptr, 0);
            if (closed < 0) return corruptSource();
            if (auto drained = drainFilters(track); !drained) return drained;
            return encode(track, nullptr);
        }
        return platform::okStatus();
    }

    platform::Status transcode() {
        Packet packet;
        for (;;) {
            if (stop_.stop_requested()) return platform::cancellationError();
            const int rc = av_read_frame(input_, packet.packet);
            if (rc == AVERROR_EOF) break;
            if (rc < 0) return corruptSource();
            // Decided per packet, so the tracks advance together in the order in which the source
            // interleaves them.
            Track* track = trackOf(packet.packet->stream_index);
            platform::Status status = track != nullptr ? decode(*track, packet.packet) : platform::okStatus();
            av_packet_unref(packet.packet);
            if (!status) return status;
        }
        // Tracks still hold frames after the last packet; each is flushed completely before the
        // next one.
        for (auto& track : tracks_) {
            if (stop_.stop_requested()) return platform::cancellationError();
            if (auto flushed = decode(*track, nullptr); !flushed) return flushed;
        }
        // Damaged packets are skipped one by one, so only this count shows that none of them gave
        // a picture. It stands before the trailer so that no empty video is completed.
        if (decodedVideoFrames_ == 0) return corruptSource();
        // Writes the index and, for the front placement, moves the media data behind it, so a full
        // disk can still show up at this late point.
        const int rc = av_write_trailer(output_);
        if (rc < 0) return writeFailure(rc);
        // Closing writes out what is still buffered, so its result counts as a write error too. It
        // also sets the pointer to null, which keeps the destructor from closing it again.
        const int closed = avio_closep(&output_->pb);
        if (closed < 0) return writeFailure(closed);
        return platform::okStatus();
    }

    // Both settings are text because they are passed to x264 as dictionary options. The slower the
    // preset, the smaller the file at equal quality.
    static constexpr const char* kX264Preset = "medium";
    // Constant quality instead of a fixed bit rate; a lower number means better quality and a
    // larger file.
    static constexpr const char* kX264Crf = "20";

    std::filesystem::path sourcePath_;
    std::filesystem::path destinationPath_;
    SocialExportOptions options_;
    std::stop_token stop_;
    AVFormatContext* input_ = nullptr;
    AVFormatContext* output_ = nullptr;
    std::vector<std::unique_ptr<Track>> tracks_;
    // These values are set by openSource() and read while the output is being opened; -1 means
    // that no video stream has been chosen yet.
    int videoIndex_ = -1;
    double videoStart_ = 0;
    double videoDuration_ = 0;
    int ticks_ = 2000;
    VideoLayout layout_;
    std::int64_t decodedVideoFrames_ = 0;
    bool outputOpened_ = false;
    bool finished_ = false;
    bool quickTimeKeys_ = false;  // some metadata item needs the QuickTime keys
};

}  // namespace

double exportFrameRate(double nominal) {
    // A comparison with NaN is false, so NaN, infinity, zero and negative rates all end here.
    if (!(std::isfinite(nominal) && nominal > 0)) return 30;
    if (nominal <= 1) return 1;
    return std::min(60.0, nominal);
}

int frameDurationTicks(double nominal) {
    // The rate lies between 1 and 60, so the result lies between 1000 and 60000 and is never zero.
    // A rate of 30000/1001 gives 2002, and 120 is capped at 60 and gives 1000.
    return int(std::lround(double(kVideoTimescale) / exportFrameRate(nominal)));
}

VideoLayout videoLayout(SocialExportPreset preset, int width, int height, int rotation, bool mirrored) {
    VideoLayout layout;
    // 100 degrees rounds to one quarter turn, so 90; -90 gives -1 and becomes 3, so 270.
    int quarter = int(std::lround(rotation / 90.0)) % 4;
    if (quarter < 0) quarter += 4;
    layout.rotation = quarter * 90;
    layout.mirrored = mirrored;
    // A quarter turn to either side exchanges width and height: 1920 × 1080 stored with 90 degrees
    // is shown as 1080 × 1920.
    const bool swap = quarter % 2 == 1;
    layout.display = PixelSize{double(swap ? height : width), double(swap ? width : height)};
    const PixelSize render = preset.targetPixelSize(layout.display);
    layout.renderWidth = int(render.width);
    layout.renderHeight = int(render.height);
    // The larger ratio makes the picture cover the canvas. For 1920 × 1080 on a canvas of 1080 ×
    // 1920 the ratios are 0.5625 and 1.778; the second scales to 3413 × 1920, and the sides are
    // cut off.
    const double scale = std::max(render.width / layout.display.width, render.height / layout.display.height);
    // Rounding must not leave the picture a pixel short of the canvas, as the crop filter refuses
    // an area larger than its input.
    layout.scaledWidth = std::max(layout.renderWidth, int(std::lround(layout.display.width * scale)));
    layout.scaledHeight = std::max(layout.renderHeight, int(std::lround(layout.display.height * scale)));
    return layout;
}

platform::Status processVideo(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const SocialExportOptions& options, std::stop_token stop) {
    if (options.preset == SocialExportPreset::original) return copyFileNoReplace(source, destination);
    if (stop.stop_requested()) return platform::cancellationError();
    // Checked before the job exists, since its filter graphs, including their destructors, use the
    // library without asking again.
    if (!filterLibrary()) return platform::cocoaError(platform::cocoa_error::fileWriteUnsupportedScheme);
    // Quiets FFmpeg's log: damaged input is reported through the errors here.
    (void)platform::photos::initializeImageRendering();
    // The job lives until this function returns, so its destructor has closed the files and
    // removed a partial output by the time the caller sees the result.
    VideoExport job(source, destination, options, stop);
    return job.run();
}

}  // namespace quillmere
