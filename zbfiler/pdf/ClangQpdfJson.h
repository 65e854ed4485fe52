// Put in front of every file that includes libqpdf's headers when clang builds them (the fuzz
// preset): libqpdf's JSON.hh holds a std::vector of its own class while the class is still
// incomplete, which clang refuses with libstdc++ 12 in C++20, where vector's members are
// constexpr. Nothing here uses JSON, so the class is declared and its header left out.
#pragma once
#define JSON_HH
class JSON;
