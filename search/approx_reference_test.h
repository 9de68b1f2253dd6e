// A textbook edit-distance reference for the matcher tests: full DP matrices
// over letters, with IUPAC sets spelled out letter by letter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace approx_ref {

inline bool Matches(char p, char t) {
    static const char *const kSets[][2] = {{"A", "A"},   {"C", "C"},   {"G", "G"},    {"T", "T"},
                                           {"M", "AC"},  {"R", "AG"},  {"S", "CG"},   {"V", "ACG"},
                                           {"W", "AT"},  {"Y", "CT"},  {"H", "ACT"},  {"K", "GT"},
                                           {"D", "AGT"}, {"B", "CGT"}, {"N", "ACGT"}, {" ", ""}};
    if (p == t) return true;
    for (auto &s : kSets)
        if (s[0][0] == p) return t != 0 && strchr(s[1], t) != nullptr;
    return t == 'A' || t == 'C' || t == 'G' || t == 'T';  // outside the table: N
}

// Distance of the whole pattern against the whole text.
inline int Global(const std::string &p, const std::string &t) {
    std::vector<std::vector<int>> d(p.size() + 1, std::vector<int>(t.size() + 1));
    for (size_t i = 0; i <= p.size(); ++i) d[i][0] = int(i);
    for (size_t j = 0; j <= t.size(); ++j) d[0][j] = int(j);
    for (size_t i = 1; i <= p.size(); ++i)
        for (size_t j = 1; j <= t.size(); ++j)
            d[i][j] = std::min({d[i - 1][j - 1] + (Matches(p[i - 1], t[j - 1]) ? 0 : 1),
                                d[i - 1][j] + 1, d[i][j - 1] + 1});
    return d[p.size()][t.size()];
}

// For every text end, the distance of the pattern against the best text
// piece ending there.
inline std::vector<int> EndScores(const std::string &p, const std::string &t) {
    std::vector<std::vector<int>> d(p.size() + 1, std::vector<int>(t.size() + 1, 0));
    for (size_t i = 0; i <= p.size(); ++i) d[i][0] = int(i);
    for (size_t i = 1; i <= p.size(); ++i)
        for (size_t j = 1; j <= t.size(); ++j)
            d[i][j] = std::min({d[i - 1][j - 1] + (Matches(p[i - 1], t[j - 1]) ? 0 : 1),
                                d[i - 1][j] + 1, d[i][j - 1] + 1});
    std::vector<int> out;
    for (size_t j = 1; j <= t.size(); ++j) out.push_back(d[p.size()][j]);
    return out;
}

}  // namespace approx_ref
