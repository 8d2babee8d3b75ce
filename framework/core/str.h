// Byte-string routines.
#pragma once
#include <cstdint>

// SYS_StrDup passes the calling site's file name and line, so the tracked block records where the
// copy was made. The copy is released with SYS_MEM_FREE.
char* StrDup(const char* text, const char* file, int32_t line);
#define SYS_StrDup(text) StrDup((text), __FILE_NAME__, __LINE__)

char* SYS_StrTrimLeft(char* text);
char* SYS_StrTrim(char* text);
char* SYS_StrReplaceChar(char* text, char from, char to);
int32_t SYS_StrCountChar(const char* text, char c);
// destination must hold the whole text, since a field can be as long as the text.
char* SYS_StrField(const char* text, char* destination, char separator, int32_t n);
int32_t SYS_StrFieldInt(const char* text, char separator, int32_t n);
uint32_t SYS_StrFieldUInt(const char* text, char separator, int32_t n);
float SYS_StrFieldFloat(const char* text, char separator, int32_t n);
const char* SYS_StrUrlEncode(const char* text, char* destination);
const char* SYS_StrUrlDecode(const char* text, char* destination);
char* SYS_StrRep(const char* text, const char* pattern, const char* replacement);
char* SYS_StrLower(char* text);
char* SYS_StrUpper(char* text);
