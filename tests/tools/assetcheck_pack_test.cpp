// assetcheck reads a pack with each byte of it unpacked at most once: a catalog record whose data
// overlaps that of a record kept before it is refused by name, so the work grows with the pack,
// never with the number of records that point at one block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"
#include "tools/assetcheck/check.h"

namespace {

using assetcheck::Bytes;

struct Record {
    uint32_t stored, offset;  // offset from the start of the data, which begins at byte 12
    bool z;
    std::string name;
};

// A pack of the data and the records in catalog order.
std::string pack_of(const std::string& data, const std::vector<Record>& records) {
    std::string catalog;
    for (const Record& r : records)
        catalog += vxtest::pack_record(r.stored, 12 + r.offset, r.z ? 1 : 0, r.name);
    return "VMPK" + vxtest::u32(static_cast<uint32_t>(records.size())) +
           vxtest::u32(12 + static_cast<uint32_t>(data.size())) + data + vxtest::z_block(catalog);
}

TEST(AssetcheckPack, RecordsThatShareTheirDataAreRefused) {
    const std::string raw = vxtest::noise(100, 1), text = "a text that packs " + std::string(200, 'x');
    const std::string block = vxtest::z_block(text);
    const std::string data = raw + block;
    const auto z_size = static_cast<uint32_t>(block.size());
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::vector<std::string> loaded;  // names read, in order
        std::vector<std::string> errors;
    };
    std::vector<Record> many;
    for (int i = 0; i < 41; ++i) many.push_back({z_size, 100, true, "e" + std::to_string(i)});
    std::vector<std::string> many_errors;
    for (int i = 1; i < 41; ++i)
        many_errors.push_back("e" + std::to_string(i) + ": its data overlaps that of e0 in the pack");
    const std::vector<Case> cases = {
        {"records side by side", {{100, 0, false, "a"}, {z_size, 100, true, "b"}}, {"a", "b"}, {}},
        {"an empty record at another's offset", {{100, 0, false, "a"}, {0, 0, false, "b"}}, {"a", "b"}, {}},
        {"two records on one block",
         {{z_size, 100, true, "a"}, {z_size, 100, true, "b"}},
         {"a"},
         {"b: its data overlaps that of a in the pack"}},
        {"a record inside another's data",
         {{100, 0, false, "a"}, {10, 50, false, "b"}},
         {"a"},
         {"b: its data overlaps that of a in the pack"}},
        {"a record over the end of another's",
         {{60, 0, false, "a"}, {60, 40, false, "b"}},
         {"a"},
         {"b: its data overlaps that of a in the pack"}},
        {"the record first in the file is kept, wherever its record lies",
         {{60, 40, false, "b"}, {60, 0, false, "a"}},
         {"a"},
         {"b: its data overlaps that of a in the pack"}},
        {"an empty name shares a block",
         {{z_size, 100, true, ""}, {z_size, 100, true, "b"}},
         {""},
         {"b: its data overlaps that of  in the pack"}},
        {"41 records on one block", many, {"e0"}, many_errors},
        {"a record over the pack's header",
         {{100, 0, false, "a"}, {12, static_cast<uint32_t>(-12), false, "h"}},
         {"a"},
         {"h: its data overlaps that of the pack's header in the pack"}},
        {"a record on the catalog's block",
         {{100, 0, false, "a"}, {1, static_cast<uint32_t>(data.size()), false, "c"}},
         {"a"},
         {"c: its data overlaps that of the catalog in the pack"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pack = pack_of(data, c.records);
        assetcheck::Files files;
        assetcheck::Report report;
        EXPECT_TRUE(assetcheck::read_pack_bytes(Bytes(pack.begin(), pack.end()), files, report));
        EXPECT_EQ(report.errors, c.errors);
        std::vector<std::string> loaded;
        for (const auto& [name, bytes] : files) loaded.push_back(name);
        EXPECT_EQ(loaded, c.loaded);
        for (const Record& r : c.records) {
            if (!files.count(r.name)) continue;
            EXPECT_EQ(std::string(files[r.name].begin(), files[r.name].end()),
                      r.z ? text : data.substr(r.offset, r.stored));
        }
    }
}

#if defined(ASSETCHECK_PATH)

// The framework's block of size zero bytes, deflated a piece at a time.
std::string zero_block(uint32_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::string zeros(1 << 20, '\0'), stream, out(1 << 16, '\0');
    for (uint32_t left = size;;) {
        uint32_t piece = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
        left -= piece;
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = piece;
        int flush = left ? Z_NO_FLUSH : Z_FINISH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, flush);
            stream.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (!left) break;
    }
    deflateEnd(&z);
    auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(stream.data()), static_cast<uInt>(stream.size())));
    return vxtest::u32(size) + vxtest::u32(static_cast<uint32_t>(stream.size())) + vxtest::u32(crc) + stream;
}

// A pack of a few hundred KB whose records all point at one block of 256 MB, checked by the tool
// under an address-space limit that holds the block a few times, never once per record.
TEST(AssetcheckPack, ToolUnpacksASharedBlockOnce) {
    const std::string block = zero_block(256u << 20);
    EXPECT_LT(block.size(), 300u << 10);
    std::vector<Record> records;
    for (int i = 0; i < 41; ++i)
        records.push_back({static_cast<uint32_t>(block.size()), 0, true, "e" + std::to_string(i)});
    const std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/shared.dat", pack_of(block, records));
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(out[1], STDERR_FILENO) < 0) _exit(125);
#if !defined(__SANITIZE_ADDRESS__)
        // A sanitized tool maps terabytes of shadow at its start: the bound holds only the plain one.
        rlimit as{rlim_t(1) << 30, rlim_t(1) << 30};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(125);
#endif
        execl(ASSETCHECK_PATH, ASSETCHECK_PATH, (dir + "/empty").c_str(), (dir + "/shared.dat").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
    bool ended = vxtest::read_for(out[0], output, 240);
    close(out[0]);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    for (int i = 1; i < 41; ++i) {
        std::string line =
            "assetcheck: e" + std::to_string(i) + ": its data overlaps that of e0 in the pack\n";
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(output.find("memory"), std::string::npos) << output.substr(0, 2000);
    EXPECT_NE(output.find("assetcheck: e0: in the pack but not in the directory"), std::string::npos)
        << output.substr(0, 2000);
}

#endif

}  // namespace
