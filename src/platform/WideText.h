// UTF-8 <-> UTF-16 for the Windows calls: the program keeps its texts and
// paths as UTF-8 byte strings and hands the system wide strings.
#pragma once

#include <string>

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text, std::size_t length);
