// How an image writer fails where it must not or cannot write, checked in a child process in
// a folder of its own: nothing outside that folder is ever handed to a writer.
#pragma once
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/support/child.h"

namespace txtest {

// Saves the bitmap with the writer of format over a FIFO (never opened nor replaced: open_code)
// and over a file holding "old" while files may grow to 16 bytes at most, as on a full disk
// (write_code, the old file kept whole). 0, or the number of the first check that failed.
inline int writer_refusals(int32_t format, txBitmap* bitmap, int32_t open_code, int32_t write_code) {
    return vxtest::run_child([&] {
               if (mkfifo("pipe", 0644) != 0) return 10;
               if (txSave(format, "pipe", bitmap) != -1 || SYS_GetError() != open_code) return 1;
               struct stat st {};
               if (lstat("pipe", &st) != 0 || !S_ISFIFO(st.st_mode)) return 2;
               unlink("pipe");
               vxtest::write_file("pic", "old");
               std::signal(SIGXFSZ, SIG_IGN);
               rlimit limit{16, 16};
               if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
               if (txSave(format, "pic", bitmap) != -1 || SYS_GetError() != write_code) return 3;
               if (vxtest::read_file("pic") != "old") return 4;
               int names = 0;
               if (DIR* d = opendir(".")) {
                   while (const dirent* e = readdir(d)) names += e->d_name[0] != '.';
                   closedir(d);
               }
               return names == 1 ? 0 : 5;  // no temporary file left
           })
        .exit_code;
}

}  // namespace txtest
