// The pack handler through the file layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/file-pack-write.h"
#include "framework/core/file-pack.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "tests/core/core_helpers.h"
#include "tests/core/pack_bytes.h"

using vxtest::expect_in_child;
using vxtest::noise;
using vxtest::u32;

namespace {

struct Item {
    std::string name, data;
};

// Writes a pack of the items with the framework's writer.
void write_pack(const std::string& path, const std::vector<Item>& items) {
    // The list points into the items' strings, so items must outlive the SYS_PackWrite call.
    std::vector<SYS_PackItem_t> list;
    for (const auto& i : items)
        list.push_back({i.name.c_str(), i.data.data(), static_cast<int32_t>(i.data.size())});
    ASSERT_EQ(SYS_PackWrite(path.c_str(), list.data(), static_cast<int32_t>(list.size())), 0) << path;
}

// The whole content of a name through the file layer; "<missing>" when it does not open.
std::string read_all(const std::string& name) {
    // Opened with flags 0, the same reading mode every open in these tests uses.
    SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
    if (!f) return "<missing>";
    std::string out;
    // An odd buffer size that neither 3000 nor 5000 divides evenly, so the last read of an entry
    // is partial.
    char buffer[777];
    int32_t n;
    while ((n = SYS_FileRead(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    SYS_FileClose(f);
    return out;
}

const std::vector<Item>& show_items() {
    // Built once and never deleted. It mixes CRLF text, an empty entry, incompressible noise,
    // repeated bytes, a name with a space and capitals, and a one-byte entry.
    static const auto* items = new std::vector<Item>{
        {"cfg.xml", "<cfg>\r\n  <window/>\n</cfg>\n"}, {"empty", ""}, {"tex/noise.raw", noise(3000)},
        {"tex/Sky Box.TGA", std::string(5000, 'b')},   {"x", "1"},
    };
    return *items;
}

TEST(Pack, SameBytesFromDiskMountedDirectoryAndPack) {
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/tex").c_str(), 0755), 0);
    for (const auto& i : show_items()) vxtest::write_file(dir + "/data/" + i.name, i.data);
    // Packs the directory tree into data.dat, so both sources hold the same names and bytes.
    ASSERT_EQ(SYS_PackWriteDir((dir + "/data").c_str(), (dir + "/data.dat").c_str()), 0);
    // Each source is mounted in its own child, so the two mounts never stack.
    for (const std::string& source : {std::string("/data"), std::string("/data.dat")}) {
        expect_in_child([&] {
            ASSERT_EQ(SYS_FilePackOpen((dir + source).c_str()), 0) << source;
            for (const auto& i : show_items()) {
                EXPECT_EQ(SYS_FileSize(i.name.c_str()), static_cast<int32_t>(i.data.size()))
                    << source << i.name;
                EXPECT_EQ(read_all(i.name), i.data) << source << " " << i.name;
                EXPECT_EQ(read_all(dir + "/data/" + i.name), i.data) << "from disk: " << i.name;
            }
            // A lower-case spelling of "tex/Sky Box.TGA" is not found through either source.
            EXPECT_EQ(read_all("tex/sky box.tga"), "<missing>") << "names are compared exactly";
        });
    }
}

TEST(Pack, LaterMountWinsAndFailedMountsAreSilent) {
    expect_in_child([] {
        static int calls = 0;
        // Counts error-callback calls; the failed mounts below must leave the count at 0.
        SYS_SetErrorCallback([](int32_t, const char*) -> int32_t { return ++calls; });
        ASSERT_EQ(mkdir("a", 0755), 0);
        ASSERT_EQ(mkdir("a/b", 0755), 0);
        ASSERT_EQ(mkdir("a/b/c", 0755), 0);
        write_pack("vessix.dat", {{"x.tga", "beside the bundle"}, {"only-a", "A"}});
        write_pack("a/b/c/vessix.dat", {{"x.tga", "beside the program"}});
        // The ../ segments lead back to the top vessix.dat, which is mounted first.
        EXPECT_EQ(SYS_FilePackOpen("a/b/c/../../../vessix.dat"), 0);
        // Mounted second, so its x.tga shadows the first pack's, while only-a still comes from the
        // first.
        EXPECT_EQ(SYS_FilePackOpen("a/b/c/vessix.dat"), 0);
        EXPECT_EQ(read_all("x.tga"), "beside the program");
        EXPECT_EQ(read_all("only-a"), "A");
        // Find returns the record of the mount serving the name, with the path as given to its
        // mount.
        EXPECT_STREQ(SYS_FilePackFind("x.tga")->path, "a/b/c/vessix.dat");
        EXPECT_EQ(SYS_FilePackFind("nothing"), nullptr);
        // A name on disk wins over the pack.
        vxtest::write_file("x.tga", "on disk");
        EXPECT_EQ(read_all("x.tga"), "on disk");

        // The text is long enough for a header, so its refusal comes from the content rather than
        // the length.
        vxtest::write_file("not-a-pack.dat", "plain text, long enough for a header");
        for (const char* path : {"missing/vessix.dat", "not-a-pack.dat"}) {
            EXPECT_EQ(SYS_FilePackOpen(path), -1) << path;
            EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER) << path;
        }
        EXPECT_EQ(calls, 0);

        // A directory of the pack's name is mounted as a directory.
        ASSERT_EQ(mkdir("d", 0755), 0);
        ASSERT_EQ(mkdir("d/vessix.dat", 0755), 0);
        vxtest::write_file("d/vessix.dat/in-dir.txt", "from the directory");
        EXPECT_EQ(SYS_FilePackOpen("d/vessix.dat"), 0);
        EXPECT_EQ(read_all("in-dir.txt"), "from the directory");
        // The directory mount serves the file but is not a pack, so Find has no record for it.
        EXPECT_EQ(SYS_FilePackFind("in-dir.txt"), nullptr);
    });
}

TEST(Pack, ReadsSeeksAndLinesOfAnEntry) {
    expect_in_child([] {
        // 1000 noise bytes plus 4000 'z' bytes give a 5000-byte entry.
        std::string big = noise(1000) + std::string(4000, 'z');
        write_pack("p.dat", {{"big", big}, {"lines", "first\nsecond\n"}, {"empty", ""}, {"tail", "no end"}});
        ASSERT_EQ(SYS_FilePackOpen("p.dat"), 0);
        EXPECT_EQ(SYS_FileSize("big"), 5000) << "a compressed entry's size before any open";

        SYS_File_p f = SYS_FileOpen("big", 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, 5000);
        char buffer[200];
        // At 4990, 10 bytes remain, so a read of 100 returns 10.
        EXPECT_EQ(SYS_FileSeek(f, 4990), 0);
        EXPECT_EQ(SYS_FileRead(f, buffer, 100), 10);
        EXPECT_EQ(std::string(buffer, 10), big.substr(4990));
        EXPECT_EQ(SYS_FileRead(f, buffer, 100), 0);
        EXPECT_NE(SYS_FileEof(f), 0);
        // A seek past the end succeeds and leaves the position at the size, 5000.
        EXPECT_EQ(SYS_FileSeek(f, 9999), 0);
        EXPECT_EQ(SYS_FileTell(f), 5000);
        EXPECT_EQ(SYS_FileRead(f, buffer, 100), 0);
        EXPECT_EQ(SYS_FileSeek(f, -1), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(SYS_FileSeek(f, 3), 0);
        // A negative length is refused without moving the position, which stays 3, with eof still
        // 0.
        EXPECT_EQ(SYS_FileRead(f, buffer, -5), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(SYS_FileTell(f), 3);
        EXPECT_EQ(SYS_FileEof(f), 0);
        // Entries are read-only: both print and write fail with ERR_NO_HANDLER.
        EXPECT_EQ(SYS_FilePrintf(f, "%s", "no"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        EXPECT_EQ(SYS_FileWrite(f, "no", 2), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        SYS_FileClose(f);

        f = SYS_FileOpen("lines", 0);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(SYS_FileGets(f, buffer, sizeof buffer), "first\n");
        // Size 4 holds 3 characters plus the terminator, so "sec" is returned and the next call
        // continues with "ond\n".
        EXPECT_STREQ(SYS_FileGets(f, buffer, 4), "sec");
        EXPECT_STREQ(SYS_FileGets(f, buffer, sizeof buffer), "ond\n");
        EXPECT_EQ(SYS_FileGets(f, buffer, sizeof buffer), nullptr);
        EXPECT_EQ(SYS_FileGets(f, nullptr, 10), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(SYS_FileGets(f, buffer, 0), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        SYS_FileClose(f);

        f = SYS_FileOpen("tail", 0);
        ASSERT_NE(f, nullptr);
        // A final line with no newline is returned as it stands.
        EXPECT_STREQ(SYS_FileGets(f, buffer, sizeof buffer), "no end");
        SYS_FileClose(f);

        f = SYS_FileOpen("empty", 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, 0);
        EXPECT_EQ(SYS_FileRead(f, buffer, 10), 0);
        EXPECT_NE(SYS_FileEof(f), 0);
        EXPECT_EQ(SYS_FileGets(f, buffer, sizeof buffer), nullptr);
        SYS_FileClose(f);

        // The handler itself refuses to open an entry for writing or appending.
        for (int32_t flags : {SYS_FILE_WRITE, SYS_FILE_APPEND}) {
            // The record is built by hand with only path and flags set, and given straight to the
            // handler's open.
            SYS_File_t record{};
            record.path = const_cast<char*>("big");
            record.flags = flags;
            EXPECT_EQ(SYS_PackHandler.open(&record), -1);
            EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        }
        EXPECT_EQ(SYS_PackHandler.exists("nothing"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
        EXPECT_EQ(SYS_PackHandler.size("nothing"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
    });
}

TEST(Pack, OpensOfOneEntryKeepTheirOwnDataAndPosition) {
    expect_in_child([] {
        // 400000 bytes, half noise and half one repeated byte.
        std::string music = noise(200000, 9) + std::string(200000, 'm');
        write_pack("p.dat", {{"demo.ogg", music}, {"other", std::string(3000, 'o')}});
        ASSERT_EQ(SYS_FilePackOpen("p.dat"), 0);
        SYS_File_p a = SYS_FileOpen("demo.ogg", 0);
        SYS_File_p b = SYS_FileOpen("demo.ogg", 0);
        ASSERT_TRUE(a && b);
        char x[4], y[4];
        EXPECT_EQ(SYS_FileRead(a, x, 4), 4);
        // Closing b must not disturb a's data or position.
        SYS_FileClose(b);  // takes nothing away from a
        EXPECT_EQ(SYS_FileRead(a, y, 4), 4);
        EXPECT_EQ(std::string(x, 4) + std::string(y, 4), music.substr(0, 8));

        // A reader thread on one open while the main thread opens and closes the same entry.
        std::atomic<bool> same{true};
        // Starts from the 8 bytes already read and reads the rest of a, while the main thread
        // opens and closes other records.
        std::thread reader([&] {
            std::string got = music.substr(0, 8);
            char buffer[1000];
            int32_t n;
            while ((n = SYS_FileRead(a, buffer, sizeof buffer)) > 0)
                got.append(buffer, static_cast<size_t>(n));
            same = got == music;
        });
        for (int i = 0; i < 20; ++i) {
            // Even i opens demo.ogg and odd i opens other.
            SYS_File_p c = SYS_FileOpen(i % 2 ? "other" : "demo.ogg", 0);
            ASSERT_NE(c, nullptr);
            SYS_FileClose(c);
        }
        reader.join();
        EXPECT_TRUE(same);
        SYS_FileClose(a);
    });
}

// A pack of the given data (from offset 12) and catalog block, the header's count given.
std::string pack_of(uint32_t count, const std::string& data, const std::string& catalog_block) {
    // The header is 12 bytes: "VMPK", the count, and the catalog offset 12 + data size; for 10
    // data bytes the catalog starts at 22.
    return "VMPK" + u32(count) + u32(12 + static_cast<uint32_t>(data.size())) + data + catalog_block;
}

TEST(Pack, MalformedPacksAreRefusedWithCodes) {
    const std::string raw = "0123456789";  // at 12
    const std::string good_z = vxtest::z_block(std::string(5000, 'q'));
    const std::string data = raw + good_z;  // the block at 22
    const auto z_len = static_cast<uint32_t>(good_z.size());
    // Two records: raw with 10 stored bytes at 12 and flags 0, and z at 22 with flags 1, which
    // marks the compressed entries in the cases below.
    const std::string two = vxtest::pack_record(10, 12, 0, "raw") + vxtest::pack_record(z_len, 22, 1, "z");
    std::string lying_z = good_z;
    // A block's first four bytes announce its unpacked size, as z_block_cut builds it; 0x7FFFFFFF
    // is a size the entry cannot have.
    lying_z.replace(0, 4, u32(0x7FFFFFFF));
    // The catalog offset is 12, but the bytes there are plain text, not a block.
    std::string garbage = "VMPK" + u32(1) + u32(12) + "this is no zlib block";
    struct Case {
        const char* what;
        std::string pack;
        int32_t code;
    };
    // Examples: 8 bytes are shorter than the 12-byte header; 5000 lies past a 32-byte file; 4
    // falls inside the header; a zero announced size gives ERR_NO_MEMORY; counts 3 and 1 disagree
    // with the two records.
    const Case cases[] = {
        {"wrong magic", "VMPX" + pack_of(2, data, vxtest::z_block(two)).substr(4), ERR_NOT_A_PACK},
        {"shorter than a header", "VMPK" + u32(1), ERR_NOT_A_PACK},
        {"catalog offset past the end", "VMPK" + u32(1) + u32(5000) + std::string(20, 'x'), ERR_NOT_A_PACK},
        {"catalog offset inside the header",
         "VMPK" + u32(1) + u32(4) + vxtest::z_block(vxtest::pack_record(0, 12, 0, "a")), ERR_NOT_A_PACK},
        {"catalog not a block", garbage, ERR_COMPRESSION},
        {"catalog block cut short", pack_of(2, data, vxtest::z_block(two)).substr(0, data.size() + 30),
         ERR_COMPRESSION},
        {"catalog unpacks to nothing", pack_of(0, data, u32(0) + vxtest::z_block("x").substr(4)),
         ERR_NO_MEMORY},
        {"more entries than records", pack_of(3, data, vxtest::z_block(two)), ERR_NOT_A_PACK},
        {"fewer entries than records", pack_of(1, data, vxtest::z_block(two)), ERR_NOT_A_PACK},
        {"entry count far too large", pack_of(0xFFFFFFFF, data, vxtest::z_block(two)), ERR_NOT_A_PACK},
        {"entry past the end", pack_of(1, data, vxtest::z_block(vxtest::pack_record(1000, 12, 0, "raw"))),
         ERR_NOT_A_PACK},
        {"entry offset past the end",
         pack_of(1, data, vxtest::z_block(vxtest::pack_record(1, 100000, 0, "raw"))), ERR_NOT_A_PACK},
        {"name past the catalog",
         pack_of(1, data, vxtest::z_block(vxtest::pack_record(10, 12, 0, "raw", 60))), ERR_NOT_A_PACK},
        {"compressed entry shorter than a header",
         pack_of(1, data, vxtest::z_block(vxtest::pack_record(5, 12, 1, "z"))), ERR_NOT_A_PACK},
        {"compressed entry with an impossible size",
         pack_of(1, raw + lying_z, vxtest::z_block(vxtest::pack_record(z_len, 22, 1, "z"))), ERR_NOT_A_PACK},
    };
    for (const auto& c : cases) {
        // Each case runs in its own child: the mount must fail with the case's code, serve no
        // name, and log a refusal line.
        auto r = expect_in_child([&] {
            SYS_LogSetFlags(SYS_LOG_ON);
            vxtest::write_file("bad.dat", c.pack);
            EXPECT_EQ(SYS_PackHandler.mount("bad.dat"), -1) << c.what;
            EXPECT_EQ(SYS_GetError(), c.code) << c.what;
            EXPECT_EQ(SYS_FileExists("raw"), -1) << c.what;
        });
        EXPECT_NE(r.file("debug.log").find("bad.dat: refused: "), std::string::npos) << c.what;
    }
    // The same layout well formed mounts and serves both entries.
    expect_in_child([&] {
        vxtest::write_file("good.dat", pack_of(2, data, vxtest::z_block(two)));
        ASSERT_EQ(SYS_PackHandler.mount("good.dat"), 0);
        EXPECT_EQ(read_all("raw"), raw);
        EXPECT_EQ(read_all("z"), std::string(5000, 'q'));
    });
}

TEST(Pack, DamageFoundAtOpenIsReported) {
    expect_in_child([] {
        static int32_t last_code = 0;
        SYS_SetErrorCallback([](int32_t code, const char*) -> int32_t { return last_code = code; });
        std::string z = vxtest::z_block(std::string(5000, 'q'));
        std::string broken = z;
        // Bytes from 14 on are overwritten, so the 12-byte block header survives and the mount
        // succeeds, but the stream breaks and the open of z fails.
        for (size_t i = 14; i < broken.size(); ++i) broken[i] = '\x55';
        // The raw entry is long, so its read cannot come from what the stream buffered at mount.
        std::string raw = noise(100000);
        std::string catalog = vxtest::pack_record(100000, 12, 0, "raw") +
                              vxtest::pack_record(static_cast<uint32_t>(broken.size()), 100012, 1, "z");
        vxtest::write_file("p.dat", pack_of(2, raw + broken, vxtest::z_block(catalog)));
        ASSERT_EQ(SYS_FilePackOpen("p.dat"), 0);
        EXPECT_EQ(SYS_FileOpen("z", 0), nullptr);
        EXPECT_EQ(last_code, ERR_COMPRESSION);

        // A pack cut short after it was mounted: the read is reported, not returned as data.
        ASSERT_EQ(truncate("p.dat", 50000), 0);
        EXPECT_EQ(SYS_FileOpen("raw", 0), nullptr);
        EXPECT_EQ(last_code, ERR_FILE_SHORT);
    });
}

// A catalog or an entry whose block's stream ends before its announced size is refused with the
// unpacker's code, at the mount or at the open; nothing padded is served.
TEST(Pack, BlocksShortOfTheirSizeAreRefused) {
    const std::string raw = "0123456789";  // at 12
    const std::string entry = noise(3000) + std::string(3000, 'e');
    const std::string good_z = vxtest::z_block(entry);
    auto records = [&](size_t z_len) {
        return vxtest::pack_record(10, 12, 0, "raw") +
               vxtest::pack_record(static_cast<uint32_t>(z_len), 22, 1, "z");
    };
    struct Case {
        std::string what, pack;
        bool at_mount;
    };
    std::vector<Case> cases;
    // Each of the three cuts of the catalog is refused at the mount.
    for (const auto& s : vxtest::short_z_blocks(records(good_z.size())))
        cases.push_back({std::string("catalog, ") + s.what, pack_of(2, raw + good_z, s.block), true});
    for (const auto& s : vxtest::short_z_blocks(entry))
        cases.push_back({std::string("entry, ") + s.what,
                         pack_of(2, raw + s.block, vxtest::z_block(records(s.block.size()))), false});
    for (const auto& c : cases) {
        expect_in_child([&] {
            static int32_t last_code = 0;
            SYS_SetErrorCallback([](int32_t code, const char*) -> int32_t { return last_code = code; });
            vxtest::write_file("short.dat", c.pack);
            int32_t mounted = SYS_PackHandler.mount("short.dat");
            if (c.at_mount) {
                EXPECT_EQ(mounted, -1) << c.what;
                EXPECT_EQ(SYS_GetError(), ERR_COMPRESSION) << c.what;
                EXPECT_EQ(SYS_FileExists("raw"), -1) << c.what;
                return;
            }
            ASSERT_EQ(mounted, 0) << c.what;
            EXPECT_EQ(read_all("raw"), raw) << c.what;
            // The open is tried twice, so a second open must fail too rather than serve anything
            // kept from the first.
            for (int attempt = 0; attempt < 2; ++attempt) {
                last_code = 0;
                EXPECT_EQ(SYS_FileOpen("z", 0), nullptr) << c.what;
                EXPECT_EQ(last_code, ERR_COMPRESSION) << c.what;
            }
        });
    }
}

TEST(Pack, MountLogLinesWithDebugFile) {
    auto r = expect_in_child([] {
        SYS_LogSetFlags(SYS_LOG_ON);
        sys_log_switch.file = 1;
        write_pack("p.dat", {{"a.txt", "a"}, {"dir/b c.tga", std::string(100, 'b')}});
        ASSERT_EQ(SYS_FilePackOpen("p.dat"), 0);
    });
    std::string log = vxtest::mask(r.file("debug.log"));
    // The catalog's offset varies, so only the start of that line is matched; the files follow in
    // catalog order.
    EXPECT_NE(log.find("[file-pack][F:L:f()] p.dat\n"
                       "[file-pack][F:L:f()]  - number of entries: 2\n"
                       "[file-pack][F:L:f()]  - catalog's offset: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[file-pack][F:L:f()]  - files:\n"
                       "[file-pack][F:L:f()]     - a.txt\n"
                       "[file-pack][F:L:f()]     - dir/b c.tga\n"),
              std::string::npos)
        << log;
}

}  // namespace

namespace {

// What a mount refuses before it reads a byte: a name that is not a regular file, or one the system
// will not open. The refusal comes at once (a FIFO with no writer would block an open for ever),
// names the reason, and never reaches the error callback.
TEST(Pack, MountRefusesWhatIsNotAReadableRegularFile) {
    expect_in_child(
        [] {
            static int calls = 0;
            SYS_SetErrorCallback([](int32_t, const char*) -> int32_t { return ++calls; });
            ASSERT_EQ(mkfifo("fifo.dat", 0600), 0);
            // A link to itself makes the open fail with ELOOP, whose text becomes the refusal.
            ASSERT_EQ(symlink("loop.dat", "loop.dat"), 0);
            write_pack("good.dat", {{"x", "y"}});
            // A link to a device resolves to something that is not a regular file.
            ASSERT_EQ(symlink("/dev/null", "device.dat"), 0);
            ASSERT_EQ(mkdir("dir.dat", 0755), 0);
            struct Case {
                const char* path;
                const char* why;
            } cases[] = {
                {"fifo.dat", "not a regular file"},
                {"device.dat", "not a regular file"},
                {"dir.dat", "not a regular file"},  // the pack handler alone; the file layer mounts it as a
                                                    // directory
                {"loop.dat", std::strerror(ELOOP)},
                {"missing.dat", nullptr},
            };
            for (const Case& c : cases) {
                EXPECT_EQ(SYS_PackHandler.mount(c.path), -1) << c.path;
                if (c.why) {
                    EXPECT_STREQ(sys_pack_refusal(), c.why) << c.path;
                } else {
                    // A name that does not exist leaves no refusal text.
                    EXPECT_EQ(sys_pack_refusal(), nullptr) << c.path;
                }
                if (std::string(c.path) != "dir.dat") {
                    EXPECT_EQ(SYS_FilePackOpen(c.path), -1) << c.path;
                }
            }
            if (geteuid() != 0) {  // the superuser reads every file
                write_pack("locked.dat", {{"x", "y"}});
                // Mode 0 makes the open fail with a permission error whose text is the refusal.
                ASSERT_EQ(chmod("locked.dat", 0), 0);
                EXPECT_EQ(SYS_PackHandler.mount("locked.dat"), -1);
                EXPECT_STREQ(sys_pack_refusal(), "Permission denied");
            }
            EXPECT_EQ(calls, 0);
            // After all the refusals, a well-formed pack still mounts.
            EXPECT_EQ(SYS_FilePackOpen("good.dat"), 0);
        },
        20);
}

// The mount reads the file it checked: whatever is put at the pack's name between the check
// and the first read (a FIFO, whose open would wait for ever, another pack, a folder, nothing),
// the mount reads the pack it looked at, through the same descriptor, and so do the later
// reads of its entries. Each route: the pack handler's own mount and the file layer's.
TEST(Pack, MountReadsThePackItChecked) {
    struct Case {
        const char* what;
        void (*swap)(const char* path);
    };
    const Case cases[] = {
        {"a FIFO",
         [](const char* path) {
             // The FIFO is made under another name and renamed over the pack, so the name never
             // goes missing in between.
             mkfifo("fifo", 0644);
             std::rename("fifo", path);
         }},
        {"another pack", [](const char* path) { std::rename("other.dat", path); }},
        {"a link to another pack",
         [](const char* path) {
             symlink("other.dat", "link");
             std::rename("link", path);
         }},
        {"a folder",
         [](const char* path) {
             unlink(path);
             mkdir(path, 0755);
         }},
        {"nothing", [](const char* path) { unlink(path); }},
    };
    for (const Case& c : cases) {
        for (bool through_layer : {false, true}) {
            expect_in_child(
                [&] {
                    static int calls = 0;
                    SYS_SetErrorCallback([](int32_t, const char*) -> int32_t { return ++calls; });
                    write_pack("p.dat", {{"x", "checked"}, {"big", noise(100000)}});
                    write_pack("other.dat", {{"x", "swapped in"}, {"y", "other"}});
                    // The hook runs between the check and the first read, with the Case as its
                    // context; it is cleared right after the mount.
                    sys_pack_mount_set_hook(
                        [](void* context, const char* path) {
                            static_cast<const Case*>(context)->swap(path);
                        },
                        const_cast<Case*>(&c));
                    int32_t rc = through_layer ? SYS_FilePackOpen("p.dat") : SYS_PackHandler.mount("p.dat");
                    sys_pack_mount_set_hook(nullptr, nullptr);
                    ASSERT_EQ(rc, 0) << c.what << (through_layer ? ", through the file layer" : "");
                    EXPECT_EQ(read_all("x"), "checked") << c.what;
                    // The 100000-byte entry is read long after the mount, so it must come from the
                    // checked pack too.
                    EXPECT_TRUE(read_all("big") == noise(100000)) << c.what;
                    // y exists only in other.dat, so it must not be served.
                    EXPECT_EQ(SYS_FileExists("y"), -1) << c.what;
                    EXPECT_EQ(calls, 0) << c.what;
                },
                10);  // an open of the FIFO would wait for ever
        }
    }
}

}  // namespace
