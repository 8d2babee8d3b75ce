#include "framework/core/cfg.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/file-replace.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

// The line reader's buffer: a line of up to 2047 characters, line feed included, is read whole.
constexpr size_t kLineBuffer = 2048;

char** args = nullptr;  // tracked array of tracked copies
int32_t arg_count = 0;

bool equal_ignoring_case(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// atof truncated toward zero, saturated where int32 cannot hold it.
int32_t truncate_to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Numbers in configuration files follow the "C" rules whatever the process locale is; the
// process locale is never changed (another thread may be reading numbers).
double c_atof(const char* text) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale ? strtod_l(text, nullptr, c_locale) : std::atof(text);
}

// "%f" in the "C" rules.
std::string c_fixed6(float value) {
    char text[512];
    auto [end, error] =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(text, end) : std::string("0.000000");
}

// A text the line format cannot hold: it would end the value early or split the line.
bool unsaveable(const char* value) { return std::strpbrk(value, "=\"#\r\n") != nullptr; }

// One configuration line (already cut at its comment): name before the first "=", cut at its
// first blank; value between the first two double quotes of the text between the first and
// the second "=".
void apply_line(char* line, const SYS_CFG_t* table) {
    for (char* c = line; *c; ++c)
        if (*c == '\t') *c = ' ';
    SYS_StrTrimLeft(line);
    char* equals = std::strchr(line, '=');
    std::string name(line, equals ? static_cast<size_t>(equals - line) : std::strlen(line));
    name = name.substr(0, name.find(' '));
    std::string value;
    if (equals) {
        const char* from = equals + 1;
        const char* to = std::strchr(from, '=');
        std::string field(from, to ? static_cast<size_t>(to - from) : std::strlen(from));
        size_t open = field.find('"');
        if (open != std::string::npos) {
            size_t close = field.find('"', open + 1);
            value = field.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        }
    }
    for (const SYS_CFG_t* row = table; row && row->name; ++row) {
        if (name != row->name || !row->variable) continue;
        switch (row->type) {
            case SYS_CFG_TYPE_BOOL:
                *static_cast<int32_t*>(row->variable) = value == "yes" || value == "true" || value == "1";
                break;
            case SYS_CFG_TYPE_TEXT:
                *static_cast<char**>(row->variable) = SYS_StrDup(value.c_str());
                break;
            case SYS_CFG_TYPE_INT:
                *static_cast<int32_t*>(row->variable) = std::atoi(value.c_str());
                break;
            case SYS_CFG_TYPE_FLOAT:
                *static_cast<float*>(row->variable) = static_cast<float>(c_atof(value.c_str()));
                break;
            case SYS_CFG_TYPE_CALLBACK:
                reinterpret_cast<SYS_CfgCallback_t>(row->variable)(value.c_str());
                break;
            default:
                break;
        }
    }
}

// The value text a row saves, or false when the row writes nothing. A value the line format
// cannot hold gives false with why set.
bool saved_value(const SYS_CFG_t& row, std::string& value, const char*& why) {
    why = nullptr;
    switch (row.type) {
        case SYS_CFG_TYPE_BOOL:
            value = *static_cast<const int32_t*>(row.variable) ? "true" : "false";
            return true;
        case SYS_CFG_TYPE_TEXT: {
            const char* text = *static_cast<char* const*>(row.variable);
            if (!text) return false;
            if (unsaveable(text)) {
                why = "holds '=', '\"', '#' or a line end";
                return false;
            }
            value = text;
            return true;
        }
        case SYS_CFG_TYPE_INT:
            value = std::to_string(*static_cast<const int32_t*>(row.variable));
            return true;
        case SYS_CFG_TYPE_FLOAT:
            value = c_fixed6(*static_cast<const float*>(row.variable));
            return true;
        default:
            return false;
    }
}

}  // namespace

void SYS_CfgAdd(const char* text) {
    SYS_ClearError();
    if (!text) {
        SYS_SetError(ERR_INVALID_ARGUMENT);
        return;
    }
    char* copy = SYS_StrDup(text);
    auto* grown =
        static_cast<char**>(SYS_MemGet(static_cast<int32_t>(sizeof(char*)) * (arg_count + 1), "SYS_CfgAdd"));
    if (!copy || !grown) {
        SYS_MEM_FREE(copy);
        SYS_MEM_FREE(grown);
        SYS_SetError(ERR_NO_MEMORY);
        return;
    }
    for (int32_t i = 0; i < arg_count; ++i) grown[i] = args[i];
    grown[arg_count] = copy;
    SYS_MEM_FREE(args);
    args = grown;
    ++arg_count;
}

void SYS_CfgAddArgs(int32_t argc, char** argv) {
    if (!argv) return;
    for (int32_t i = 0; i < argc; ++i) SYS_CfgAdd(argv[i]);
}

intptr_t SYS_CfgGet(const char* name, int32_t kind) {
    SYS_ClearError();
    if (!name) return sys_fail(ERR_INVALID_ARGUMENT);
    for (int32_t i = 0; i < arg_count; ++i) {
        const char* entry = args[i];
        if ((entry[0] != '-' && entry[0] != '/') || !equal_ignoring_case(entry + 1, name)) continue;
        if (kind == SYS_CFG_FLAG) return 1;
        if (kind < SYS_CFG_STRING || kind > SYS_CFG_FLOAT) continue;
        if (i + 1 >= arg_count) return sys_fail(ERR_INVALID_ARGUMENT);
        const char* value = args[i + 1];
        if (kind == SYS_CFG_STRING) return reinterpret_cast<intptr_t>(value);
        if (kind == SYS_CFG_INT) return std::atoi(value);
        return truncate_to_int32(std::atof(value));
    }
    return 0;
}

void SYS_CfgFree() {
    for (int32_t i = 0; i < arg_count; ++i) SYS_MEM_FREE(args[i]);
    SYS_MEM_FREE(args);
    arg_count = 0;
}

const char* sys_cfg_string(const char* name) {
    intptr_t value = SYS_CfgGet(name, SYS_CFG_STRING);
    return value == 0 || value == -1 ? nullptr : reinterpret_cast<const char*>(value);
}

int32_t sys_cfg_count() { return arg_count; }

const char* sys_cfg_arg(int32_t index) { return index >= 0 && index < arg_count ? args[index] : nullptr; }

int32_t SYS_CfgLoad(const char* path, const SYS_CFG_t* table) {
    SYS_ClearError();
    SYS_File_p file = SYS_FileOpen(path, SYS_FILE_TEXT);
    if (!file) return -1;
    SYS_LogLevel(2, "[cfg][%s:%d:%s()] load config file: %s...\n", SYS_HERE, path);
    char line[kLineBuffer];
    int32_t count = 0;
    while (SYS_FileGets(file, line, sizeof line)) {
        if (!line[0]) continue;
        if (char* comment = std::strchr(line, '#')) *comment = 0;
        if (!line[0]) continue;
        apply_line(line, table);
        ++count;
    }
    SYS_FileClose(file);
    SYS_LogLevel(2, "[cfg][%s:%d:%s()] ...%d variables loaded.\n", SYS_HERE, count);
    return 0;
}

// The file is replaced whole: a failed write, or a row that cannot be written as it is, leaves
// the old one as it was.
int32_t SYS_CfgSave(const char* path, const SYS_CFG_t* table) {
    SYS_ClearError();
    SysRoot root;
    bool mounted = false;
    char* target = sys_file_write_path(path, &root, &mounted);
    if (!target) return -1;
    SysReplacement out;
    int opened = out.open(target, mounted ? &root : nullptr);
    SYS_MEM_FREE(target);
    if (opened != 0) {
        SYS_LogLevel(1, "[cfg][%s:%d:%s()] %s not saved: %s\n", SYS_HERE, path, out.reason().c_str());
        SYS_SetErrorPath(ERR_WRITE_OPEN, path);
        return -1;
    }
    SYS_LogLevel(2, "[cfg][%s:%d:%s()] save config file: %s...\n", SYS_HERE, path);
    int32_t count = 0;
    for (const SYS_CFG_t* row = table; row && row->name; ++row) {
        if (row->save && *row->save == 0) continue;
        ++count;
        std::string value;
        const char* why = nullptr;
        if (!row->variable || !saved_value(*row, value, why)) {
            if (!why) continue;
            SYS_LogLevel(1, "[cfg][%s:%d:%s()] %s not saved: the value of %s %s\n", SYS_HERE, path, row->name,
                         why);
            return sys_fail(ERR_INVALID_ARGUMENT);
        }
        std::string line = std::string(row->name) + " = \"" + value + "\"\n";
        if (line.size() >= kLineBuffer) {  // the load would read it as two lines
            SYS_LogLevel(1, "[cfg][%s:%d:%s()] %s not saved: the line of %s is longer than %d characters\n",
                         SYS_HERE, path, row->name, static_cast<int32_t>(kLineBuffer - 1));
            return sys_fail(ERR_RANGE);
        }
        if (out.write(line.data(), line.size()) != 0) break;
    }
    if (!out.reason().empty() || out.commit() != 0) {
        SYS_LogLevel(1, "[cfg][%s:%d:%s()] %s not saved: %s\n", SYS_HERE, path, out.reason().c_str());
        return sys_fail(ERR_WRITE_OPEN);
    }
    SYS_LogLevel(2, "[cfg][%s:%d:%s()] ... saved %d variable.\n", SYS_HERE, count);
    return 0;
}
