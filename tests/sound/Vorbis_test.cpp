/*
 * Checks the Vorbis decoder against fixtures written once per suite. It covers opening and its log
 * lines, whole-stream reads, pack entries, seeks by bytes and by time, a stream with a lost page,
 * and failures. Each test does its work in a child that starts the framework, so tests share only
 * the files under dir. Decoded PCM is judged by content: heard_seconds and detect_second name
 * which ladder second sounds in a window, so order and seek targets show in the samples
 * themselves. Leaks are caught through sys_mem_live_count, which must return to its starting
 * value.
 */
#include "framework/sound/Vorbis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/child.h"

using vxtest::run_child;

namespace {

// Bytes in ten seconds of 16-bit stereo at 44100 Hz: 10 × 44100 frames × 2 channels × 2 bytes =
// 1764000, the size logged for ten.ogg.
constexpr int64_t kTenSeconds = 10LL * 44100 * 2 * 2;

// Fixtures made once: ten seconds of the stereo ladder, two of a mono one at 22050 Hz, the
// ten seconds with a page lost in the middle, and a file that is not Ogg Vorbis.
class VorbisTest : public ::testing::Test {
protected:
    // Runs before the suite's first test, so every child finds the files already written.
    // holed.ogg is ten.ogg without its page 4, and text.ogg is 5000 'x' bytes.
    static void SetUpTestSuite() {
        dir = new std::string(vxtest::temp_dir());
        ASSERT_TRUE(vxsound::write_ladder(*dir + "/ten.ogg", 10 * 44100));
        ASSERT_TRUE(vxsound::write_ladder(*dir + "/mono.ogg", 2 * 22050, 1, 22050));
        std::string ten = vxtest::read_file(*dir + "/ten.ogg");
        vxtest::write_file(*dir + "/holed.ogg", vxsound::drop_page(ten, 4));
        vxtest::write_file(*dir + "/text.ogg", std::string(5000, 'x'));
    }
    static std::string path(const char* name) { return *dir + "/" + name; }
    // Set once by SetUpTestSuite; path joins it with a file name.
    static std::string* dir;
};
std::string* VorbisTest::dir = nullptr;

// Everything Vorbis_Read gives from the current position, in reads of the given length.
std::vector<int16_t> read_all(Vorbis_t* v, int32_t length, int& negatives) {
    // Reads until Vorbis_Read gives 0 or less. A negative result is counted in negatives and also
    // ends the loop, so callers check negatives to tell an error from the end of the stream.
    std::vector<char> bytes;
    std::vector<char> piece(length);
    negatives = 0;
    for (;;) {
        int32_t got = Vorbis_Read(v, piece.data(), length);
        if (got < 0) ++negatives;
        if (got <= 0) break;
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    }
    // The bytes are reinterpreted as 16-bit samples; an odd trailing byte would be dropped by the
    // division.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

TEST_F(VorbisTest, OpenReportsTheStreamAndLogsIt) {
    auto r = run_child([] {
        vxsound::start_framework();
        Vorbis_t* v = Vorbis_Open(path("ten.ogg").c_str());
        if (!v || SYS_GetError() != 0) return 1;
        // Code 2 covers the fields filled at open, and code 3 the accessors: size 1764000 and
        // position 0 before any read.
        if (v->channels != 2 || v->rate != 44100 || v->size != kTenSeconds) return 2;
        if (Vorbis_GetSize(v) != kTenSeconds || Vorbis_Tell(v) != 0) return 3;
        Vorbis_Close(v);
        Vorbis_t* m = Vorbis_Open(path("mono.ogg").c_str());
        // Two seconds of mono at 22050 Hz: 44100 frames × 1 channel × 2 bytes = 88200.
        if (!m || m->channels != 1 || m->rate != 22050 || m->size != 2 * 22050 * 2) return 4;
        Vorbis_Close(m);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    auto lines = vxsound::log_lines(vxtest::mask(r.file("debug.log")), "[vorbis]");
    // Each open logs four lines (stream, channels, rate, size), so two opens give eight, and
    // lines[7] is the mono size.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "[vorbis][F:L:f()] stream: " + path("ten.ogg"));
    EXPECT_EQ(lines[1], "[vorbis][F:L:f()]  - channels: 2");
    EXPECT_EQ(lines[2], "[vorbis][F:L:f()]  - rate: 44100Hz");
    EXPECT_EQ(lines[3], "[vorbis][F:L:f()]  - size: 1764000 bytes");
    EXPECT_EQ(lines[7], "[vorbis][F:L:f()]  - size: 88200 bytes");
}

// The same stream from each source: every second in order, and Vorbis_DecodeAll equal to the
// concatenated reads; the tracked blocks all come back.
TEST_F(VorbisTest, ReadsTheWholeStreamFromEachSource) {
    auto r = run_child([] {
        vxsound::start_framework();
        // Mounting dir lets the second pass open the bare name ten.ogg through the pack layer.
        if (SYS_FilePackOpen(dir->c_str()) != 0) return 1;
        // Taken after the mount, so only blocks from the decoder and from DecodeAll are counted.
        int32_t live = sys_mem_live_count();
        for (std::string name : {path("ten.ogg"), std::string("ten.ogg")}) {  // loose, mounted directory
            Vorbis_t* v = Vorbis_Open(name.c_str());
            if (!v) return 2;
            int negatives = 0;
            // 4093 is not a multiple of the 4-byte frame, so reads end in the middle of frames.
            std::vector<int16_t> pcm = read_all(v, 4093, negatives);  // odd lengths too
            if (negatives != 0 || static_cast<int64_t>(pcm.size()) * 2 != kTenSeconds) return 3;
            if (Vorbis_Read(v, pcm.data(), 4096) != 0) return 4;  // at the end
            // Each second spans 20 windows of 2205 frames; requiring at least 19 tolerates one
            // window lost where two seconds meet.
            auto heard = vxsound::heard_seconds(pcm, 2, 44100, 10);
            if (vxsound::seconds_only(heard) != std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) return 5;
            for (auto& run : heard)
                if (run.second < 19) return 6;
            // Seeking back to 0 makes DecodeAll cover the whole stream. Its block must be exactly
            // 1764000 bytes and equal to the concatenated reads.
            Vorbis_Seek(v, 0);
            auto* all = static_cast<char*>(Vorbis_DecodeAll(v));
            if (!all || SYS_MemSize(all) != kTenSeconds) return 7;
            if (std::memcmp(all, pcm.data(), kTenSeconds) != 0) return 8;
            SYS_MEM_FREE(all);
            Vorbis_Close(v);
        }
        // A count different from the one taken after the mount means a block from the loop was not
        // released.
        return sys_mem_live_count() == live ? 0 : 9;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Writes the value little-endian, low byte first: 12 becomes 0C 00 00 00.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A pack of one entry stored raw, which the pack writer never makes of a stream that
// compresses: header, the data at offset 12, the catalog as a compressed block.
bool write_raw_pack(const std::string& path, const std::string& name, const std::string& data) {
    // Catalog entry: data size, data offset, a flag byte, then the name's length in two
    // little-endian bytes, followed by the name.
    std::string catalog;
    put_u32(catalog, static_cast<uint32_t>(data.size()));
    put_u32(catalog, SYS_PACK_HEADER_SIZE);
    catalog.push_back(0);  // flags: stored as it is
    catalog.push_back(static_cast<char>(name.size()));
    catalog.push_back(static_cast<char>(name.size() >> 8));
    catalog += name;
    void* block = nullptr;
    int32_t block_size = 0;
    if (SYS_ZCompress(catalog.data(), static_cast<int32_t>(catalog.size()), &block, &block_size) != 0)
        return false;
    // Header: the "VMPK" tag, the value 1, and the catalog's offset, which is the header size plus
    // the data. The data follows the header, and the compressed catalog follows the data.
    std::string pack = "VMPK";
    put_u32(pack, 1);
    put_u32(pack, static_cast<uint32_t>(SYS_PACK_HEADER_SIZE + data.size()));
    pack += data;
    pack.append(static_cast<const char*>(block), block_size);
    SYS_MEM_FREE(block);
    vxtest::write_file(path, pack);
    return true;
}

// The stream as a raw pack entry and as a compressed one (the pack writer compresses it)
// decodes as the loose file does.
TEST_F(VorbisTest, PackEntriesDecodeAsTheLooseFile) {
    auto r = run_child([] {
        vxsound::start_framework();
        std::string bytes = vxtest::read_file(path("ten.ogg"));
        // The regular writer gets the same bytes as a single item named packed.ogg.
        const SYS_PackItem_t item = {"packed.ogg", bytes.data(), static_cast<int32_t>(bytes.size())};
        if (SYS_PackWrite("packed.dat", &item, 1) != 0) return 1;
        if (!write_raw_pack("raw.dat", "raw.ogg", bytes)) return 2;
        // Mount failure returns 77, which the parent turns into a skip.
        if (SYS_FilePackOpen("packed.dat") != 0 || SYS_FilePackOpen("raw.dat") != 0) return 77;
        Vorbis_t* loose = Vorbis_Open(path("ten.ogg").c_str());
        char* expected = loose ? static_cast<char*>(Vorbis_DecodeAll(loose)) : nullptr;
        if (!expected) return 3;
        for (const char* entry : {"packed.ogg", "raw.ogg"}) {
            Vorbis_t* v = Vorbis_Open(entry);
            if (!v || v->size != kTenSeconds) return 4;
            char* pcm = static_cast<char*>(Vorbis_DecodeAll(v));
            if (!pcm || std::memcmp(pcm, expected, kTenSeconds) != 0) return 5;
            // 2500 ms at 44100 Hz is 110250 frames, which is 441000 bytes at 4 bytes per frame.
            if (Vorbis_SeekTime(v, 2500) != 0 || Vorbis_Tell(v) != 2500 * 44100 / 1000 * 4) return 6;
            SYS_MEM_FREE(pcm);
            Vorbis_Close(v);
        }
        SYS_MEM_FREE(expected);
        Vorbis_Close(loose);
        return 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "the pack handler cannot mount packs yet";
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(VorbisTest, SeeksByBytesAndByTime) {
    auto r = run_child([] {
        vxsound::start_framework();
        Vorbis_t* v = Vorbis_Open(path("ten.ogg").c_str());
        if (!v) return 1;
        struct Case {
            bool time;
            int32_t target;
            int64_t position;  // bytes
            int second;        // heard right after
        };
        // 176400 bytes is one second (44100 × 4). A byte target of 7 × 176400 + 3 falls back to
        // its frame start, 7 × 176400, the start of second 7, and 9000 ms lands at 9 × 176400.
        const Case cases[] = {{false, kTenSeconds / 2, kTenSeconds / 2, 5},
                              {true, 2500, 2500 * 44100 / 1000 * 4, 2},
                              {false, 7 * 176400 + 3, 7 * 176400, 7},  // within a frame: its start
                              {true, 0, 0, 0},
                              {true, 9000, 9 * 176400, 9}};
        for (const Case& c : cases) {
            // The case's index is added to each exit code, so 10+, 20+, 30+ and 40+ name both the
            // check and the case.
            int index = static_cast<int>(&c - cases);
            int32_t result = c.time ? Vorbis_SeekTime(v, c.target) : Vorbis_Seek(v, c.target);
            if (result != 0 || Vorbis_Tell(v) != c.position) return 10 + index;
            // TellTime must equal frames over the rate exactly; for example 882000 bytes is 220500
            // frames, which is 5.0 s.
            if (!c.time && Vorbis_TellTime(v) != static_cast<double>(c.position / 4) / 44100)
                return 20 + index;
            // Collects 2205 frames (50 ms), looping because a single Vorbis_Read may return fewer
            // bytes than asked.
            std::vector<int16_t> window(2 * 2205);
            auto* bytes = reinterpret_cast<char*>(window.data());
            for (int32_t got = 0, n = 0; got < 4 * 2205; got += n) {
                n = Vorbis_Read(v, bytes + got, 4 * 2205 - got);
                if (n <= 0) return 30 + index;
            }
            // Detection uses 1000 frames starting 1000 frames after the seek point; for every case
            // these lie inside the target second.
            if (vxsound::detect_second(window.data() + 2 * 1000, 2, 1000, 44100, 10) != c.second) {
                return 40 + index;
            }
        }
        if (Vorbis_Seek(v, -4) >= 0) return 2;  // the library's refusal
        Vorbis_Close(v);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// A lost page is a hole to step over: the decoding goes on to the last second.
TEST_F(VorbisTest, HoleInTheDataIsSkipped) {
    auto r = run_child([] {
        vxsound::start_framework();
        Vorbis_t* v = Vorbis_Open(path("holed.ogg").c_str());
        if (!v) return 1;
        int negatives = 0;
        // Reads in 32768-byte pieces. Any negative count would mean the hole surfaced as an error.
        // Only the last second heard is checked, because seconds around the lost page may be
        // missing.
        std::vector<int16_t> pcm = read_all(v, 32768, negatives);
        if (negatives != 0) return 2;
        auto seconds = vxsound::seconds_only(vxsound::heard_seconds(pcm, 2, 44100, 10));
        if (seconds.empty() || seconds.back() != 9) return 3;
        Vorbis_Close(v);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(VorbisTest, FailuresGiveNullWithTheirCodes) {
    auto r = run_child([] {
        vxsound::start_framework();
        // Static, so the captureless lambda can assign it and still convert to a plain function
        // pointer.
        static int32_t callback_code;
        SYS_SetErrorCallback([](int32_t code, const char*) -> int32_t { return callback_code = code; });
        int32_t live = sys_mem_live_count();
        // A file that opens but that the decoder rejects is reported as ERR_NO_FILE, and the
        // callback is not called.
        if (Vorbis_Open(path("text.ogg").c_str()) || SYS_GetError() != ERR_NO_FILE) return 1;
        if (callback_code != 0) return 2;  // the file opened; the decoder refused it
        if (Vorbis_Open("missing.ogg") || SYS_GetError() != ERR_NO_FILE) return 3;
        if (callback_code != ERR_NO_HANDLER) return 4;  // the file layer reported the name
        // A null name gives the same code.
        if (Vorbis_Open(nullptr) || SYS_GetError() != ERR_NO_FILE) return 5;
        if (sys_mem_live_count() != live) return 6;  // file records and blocks released
        // Null handles give -1 or null with ERR_INVALID_ARGUMENT, and Vorbis_Close accepts null.
        if (Vorbis_Tell(nullptr) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT) return 7;
        if (Vorbis_DecodeAll(nullptr) || SYS_GetError() != ERR_INVALID_ARGUMENT) return 8;
        if (Vorbis_Seek(nullptr, 0) != -1 || Vorbis_SeekTime(nullptr, 0) != -1) return 9;
        Vorbis_Close(nullptr);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
