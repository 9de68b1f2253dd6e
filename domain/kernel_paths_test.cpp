// Every path of the colour, position and quality kernels against plain
// references kept here, over random inputs: random matrices and codes,
// lengths from 0 up, reads at odd offsets and ending at their buffer's last
// byte (so that a vector read past it shows under the sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "domain/color.h"
#include "domain/position.h"
#include "domain/qual4.h"
#include "domain/signal.h"

namespace {

using Codes = std::vector<uint8_t>;

std::vector<KernelPath> Paths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::kScalar, KernelPath::kAvx2})
        if (KernelPathAvailable(p)) paths.push_back(p);
    return paths;
}

// memcpy, for buffers that may be empty (and so have no address).
void CopyBytes(void *dst, const void *src, size_t n) {
    if (n != 0) std::memcpy(dst, src, n);
}

const char *PathName(KernelPath p) {
    return p == KernelPath::kScalar ? "scalar" : "avx2";
}

uint8_t Clamp4(uint8_t v) {
    return v > 4 ? 4 : v;
}

uint8_t KeyCode(char k) {
    switch (k) {
    case 'A':
        return 0;
    case 'C':
        return 1;
    case 'G':
        return 2;
    case 'T':
        return 3;
    default:
        return 4;
    }
}

// Reads of one row, laid out as the kernels take them.
struct RandomRow {
    Codes codes;
    std::vector<int32_t> starts;
    std::vector<uint32_t> lengths;
    std::string keys;
    Codes matrix;
    ColorSpaceRow Row() const {
        return ColorSpaceRow{codes.data(),   codes.size(),   starts.data(), starts.size(),
                             lengths.data(), lengths.size(), keys.data(),   keys.size(),
                             matrix.data(),  matrix.size()};
    }
};

std::vector<uint8_t> ReferenceColors(const RandomRow &r, bool to_color) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < r.lengths.size(); ++i) {
        uint8_t p = KeyCode(r.keys[i]);
        for (uint32_t j = 0; j < r.lengths[i]; ++j) {
            const uint8_t c = Clamp4(r.codes[size_t(r.starts[i]) + j]);
            if (to_color) {
                out.push_back(Clamp4(r.matrix[p * 5 + c]));
                p = c;
            } else {
                if (p != 4) p = Clamp4(r.matrix[p * 5 + c]);
                out.push_back(p);
            }
        }
    }
    return out;
}

// The default matrix, sometimes with one entry changed (which may or may
// not keep it decodable by XOR), or an entirely random one.
Codes RandomMatrix(std::mt19937 &rng) {
    Codes m(25, 4);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 4; ++c) m[p * 5 + c] = uint8_t(p ^ c);
    switch (rng() % 4) {
    case 0:
        break;
    case 1:
        m[rng() % 25] = uint8_t(rng() % 7);
        break;
    case 2:
        m[rng() % 25] = uint8_t(rng() % 256);
        break;
    default:
        for (auto &e : m) e = uint8_t(rng() % 7);
        break;
    }
    return m;
}

uint8_t RandomCode(std::mt19937 &rng, unsigned kind) {
    switch (kind) {
    case 0:
        return uint8_t(rng() % 4);  // no N at all
    case 1:
        return rng() % 64 == 0 ? uint8_t(4 + rng() % 252) : uint8_t(rng() % 4);
    default:
        return uint8_t(rng() % 256);
    }
}

RandomRow MakeRandomRow(std::mt19937 &rng) {
    RandomRow r;
    r.matrix = RandomMatrix(rng);
    const unsigned kind = rng() % 3;
    const size_t reads = rng() % 4;
    // Spot: the reads one after another at an odd offset, then maybe some
    // reads again at random places (overlapping, out of order).
    size_t at = rng() % 3;
    for (size_t i = 0; i < reads; ++i) {
        const uint32_t len = rng() % 3 == 0 ? uint32_t(rng() % 40) : uint32_t(rng() % 300);
        r.starts.push_back(int32_t(at));
        r.lengths.push_back(len);
        at += len;
    }
    r.codes.resize(at);
    for (auto &c : r.codes) c = RandomCode(rng, kind);
    if (at > 0 && rng() % 2 == 0) {
        const uint32_t s = uint32_t(rng() % at);
        r.starts.push_back(int32_t(s));
        r.lengths.push_back(uint32_t(rng() % (at - s + 1)));
    }
    static const char kKeys[] = "ACGTACGTNx";
    for (size_t i = 0; i < r.lengths.size(); ++i) r.keys.push_back(kKeys[rng() % 10]);
    return r;
}

TEST(KernelPaths, ColorConversionsMatchTheReference) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        const RandomRow r = MakeRandomRow(rng);
        uint64_t n = 0;
        ASSERT_EQ(0u, ColorSpaceResultLength(r.Row(), &n));
        for (bool to_color : {true, false}) {
            const std::vector<uint8_t> want = ReferenceColors(r, to_color);
            ASSERT_EQ(want.size(), n);
            for (KernelPath path : Paths()) {
                // The result at an odd offset of its own exact buffer.
                const size_t off = size_t(rng() % 8);
                std::unique_ptr<uint8_t[]> buf(new uint8_t[n + off]);
                std::memset(buf.get(), 0xEE, n + off);
                (to_color ? ColorFromDnaRowOn : DnaFromColorRowOn)(path, r.Row(), buf.get() + off);
                ASSERT_EQ(want, std::vector<uint8_t>(buf.get() + off, buf.get() + off + n))
                    << PathName(path) << (to_color ? " to colour" : " to bases") << ", round "
                    << round;
            }
        }
    }
}

// Spots read from their buffers' very ends: each read is copied to an exact
// allocation so that reading one byte past it is caught.
TEST(KernelPaths, ColorConversionsReadOnlyTheirReads) {
    std::mt19937 rng(12);
    for (uint32_t len = 0; len <= 100; ++len) {
        for (bool xor_matrix : {true, false}) {
            RandomRow r;
            r.matrix.assign(25, 4);
            for (int p = 0; p < 4; ++p)
                for (int c = 0; c < 4; ++c)
                    r.matrix[p * 5 + c] = uint8_t(xor_matrix ? p ^ c : (p + c) % 4);
            r.codes.resize(len);
            for (auto &c : r.codes) c = uint8_t(rng() % 4);
            r.starts = {0};
            r.lengths = {len};
            r.keys = "G";
            std::unique_ptr<uint8_t[]> spot(new uint8_t[len]);
            CopyBytes(spot.get(), r.codes.data(), len);
            ColorSpaceRow row = r.Row();
            row.codes = spot.get();
            for (bool to_color : {true, false}) {
                const std::vector<uint8_t> want = ReferenceColors(r, to_color);
                for (KernelPath path : Paths()) {
                    std::unique_ptr<uint8_t[]> out(new uint8_t[len]);
                    (to_color ? ColorFromDnaRowOn : DnaFromColorRowOn)(path, row, out.get());
                    ASSERT_EQ(want, std::vector<uint8_t>(out.get(), out.get() + len))
                        << PathName(path) << " length " << len;
                }
            }
        }
    }
}

// A code above 3 (an unknown colour, or a base or key read as N) at each
// edge of the vector blocks: the read turns N from there (decoding) or
// gives colour 4 around it (encoding) up to its last byte and no further.
// The read is the spot's second, ending at the spot's last byte; spot and
// result are exact allocations.
TEST(KernelPaths, ColorConversionsAtEveryBlockEdge) {
    std::mt19937 rng(15);
    for (bool xor_matrix : {true, false}) {
        Codes matrix(25, 4);
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 4; ++c)
                matrix[p * 5 + c] = uint8_t(xor_matrix ? p ^ c : (p + c) % 4);
        for (uint32_t len : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u, 63u, 64u, 65u, 97u}) {
            for (int64_t at :
                 std::vector<int64_t>{-1, 0, 1, 15, 16, 17, 31, 32, 33, 48, 64, len - 1ll}) {
                if (at >= int64_t(len)) continue;
                for (const char key : {'C', 'N'}) {
                    RandomRow r;
                    r.matrix = matrix;
                    r.codes.resize(size_t(len) + 3);
                    for (auto &c : r.codes) c = uint8_t(rng() % 4);
                    if (at >= 0) r.codes[3 + size_t(at)] = rng() % 2 ? 4 : uint8_t(5 + rng() % 251);
                    r.starts = {0, 3};
                    r.lengths = {3, len};
                    r.keys = {'A', key};
                    std::unique_ptr<uint8_t[]> spot(new uint8_t[r.codes.size()]);
                    CopyBytes(spot.get(), r.codes.data(), r.codes.size());
                    ColorSpaceRow row = r.Row();
                    row.codes = spot.get();
                    const size_t n = size_t(len) + 3;
                    for (bool to_color : {true, false}) {
                        const std::vector<uint8_t> want = ReferenceColors(r, to_color);
                        for (KernelPath path : Paths()) {
                            std::unique_ptr<uint8_t[]> out(new uint8_t[n]);
                            (to_color ? ColorFromDnaRowOn : DnaFromColorRowOn)(path, row,
                                                                               out.get());
                            ASSERT_EQ(want, std::vector<uint8_t>(out.get(), out.get() + n))
                                << PathName(path) << (to_color ? " to colour" : " to bases")
                                << ", length " << len << ", code above 3 at " << at << ", key "
                                << key;
                        }
                    }
                }
            }
        }
    }
}

std::vector<uint16_t> Reference454(const std::vector<uint16_t> &in) {
    std::vector<uint16_t> out;
    uint64_t prev = 0;
    for (uint64_t v : in) {
        if (v > 32767) v &= 0xFF;
        if (v < prev) v += (prev - v + 255) / 256 * 256;  // the least v + 256 k not below prev
        out.push_back(uint16_t(v));
        prev = v;
    }
    return out;
}

// Stored positions of several shapes: rising slowly modulo 256 (the usual),
// a walk up and down, uniform values (whose drops pile up thousands of 256s
// before a rise), and any of these with values above 32,767 mixed in.
std::vector<uint16_t> Random454(std::mt19937 &rng, size_t n) {
    std::vector<uint16_t> v(n);
    const unsigned shape = rng() % 3;
    const bool high = rng() % 2 == 0;
    int64_t at = rng() % 300;
    for (auto &x : v) {
        if (shape == 0) {
            at += rng() % 4;
            x = uint16_t(at & 0xFF);
        } else if (shape == 1) {
            at += int64_t(rng() % 601) - 300;
            if (at < 0) at = 0;
            if (at > 32767) at = 32767;
            x = uint16_t(at);
        } else {
            x = uint16_t(rng() % 32768);
        }
        if (high && rng() % 8 == 0) x = uint16_t(32768 + rng() % 32768);
    }
    return v;
}

TEST(KernelPaths, Process454PositionsMatchesTheReference) {
    std::mt19937 rng(13);
    for (int round = 0; round < 2000; ++round) {
        const size_t n = round % 50 == 0 ? 20000 + rng() % 100 : rng() % 200;
        const std::vector<uint16_t> in = Random454(rng, n);
        const std::vector<uint16_t> want = Reference454(in);
        for (KernelPath path : Paths()) {
            // Both sides at odd byte offsets.
            const size_t si = rng() % 2, so = rng() % 2;
            std::vector<uint8_t> src(n * 2 + si), dst(n * 2 + so, 0xEE);
            CopyBytes(src.data() + si, in.data(), n * 2);
            Process454PositionsOn(path, dst.data() + so, src.data() + si, n);
            std::vector<uint16_t> got(n);
            CopyBytes(got.data(), dst.data() + so, n * 2);
            ASSERT_EQ(want, got) << PathName(path) << ", round " << round;
        }
    }
}

// A plain decoder, form by form.
uint64_t ReferenceQual4(uint8_t *dst, uint64_t groups, const uint8_t *code, uint64_t n, int8_t a,
                        int8_t b) {
    uint64_t done = 0, i = 0;
    while (done < groups && i < n) {
        const uint8_t c = code[i];
        uint8_t g[4];
        if (c <= 80) {
            if (n - i < 4) break;
            for (int k = 0; k < 4; ++k) g[k] = uint8_t(code[i + k] - 40);
            i += 4;
        } else if (c == 'Q') {
            g[0] = g[1] = g[2] = g[3] = uint8_t(-5);
            i += 1;
        } else if (c == 'R') {
            g[0] = uint8_t(b);
            g[1] = g[2] = g[3] = uint8_t(a);
            i += 1;
        } else if (c <= '[') {
            if (n - i < 2) break;
            const uint8_t d = uint8_t(code[i + 1] - 40);
            const int form = c - 'S';
            const uint8_t base = form < 3 ? 0 : form < 6 ? 1 : uint8_t(-1);
            g[1] = g[2] = g[3] = uint8_t(a);
            g[0] = d;
            g[1 + form % 3] = uint8_t(base - d);
            i += 2;
        } else {
            return 0;
        }
        std::memcpy(dst + done * 4, g, 4);
        ++done;
    }
    return done;
}

// Code streams of random forms in several mixtures (one-byte forms only,
// four-byte only, all, any byte at all), sometimes with an invalid byte or
// cut short; as many groups asked for as they hold, fewer, or more.
TEST(KernelPaths, Qual4DecodingMatchesTheReference) {
    std::mt19937 rng(14);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> code;
        const unsigned mix = rng() % 4;
        const size_t forms = round % 100 == 0 ? 5000 : rng() % 120;
        for (size_t f = 0; f < forms; ++f) {
            const unsigned pick = mix == 0 ? rng() % 2 : mix == 1 ? 3 : rng() % 4;
            if (mix == 3) {
                code.push_back(uint8_t(rng() % 92));
                continue;
            }
            switch (pick) {
            case 0:
                code.push_back('Q');
                break;
            case 1:
                code.push_back('R');
                break;
            case 2:
                code.insert(code.end(), {uint8_t('S' + rng() % 9), uint8_t(rng())});
                break;
            default:
                code.insert(code.end(),
                            {uint8_t(rng() % 81), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
                break;
            }
        }
        if (!code.empty() && rng() % 8 == 0) code[rng() % code.size()] = uint8_t(92 + rng() % 164);
        if (!code.empty() && rng() % 4 == 0) code.resize(rng() % code.size());
        const int8_t a = rng() % 2 ? int8_t(-40) : int8_t(rng()),
                     b = rng() % 2 ? int8_t(40) : int8_t(rng());
        uint64_t groups = uint64_t(forms);
        if (rng() % 3 == 0) groups = rng() % (forms + 1);
        if (rng() % 5 == 0) groups += rng() % 20;
        std::vector<uint8_t> want(groups * 4, 0xEE);
        const uint64_t want_n = ReferenceQual4(want.data(), groups, code.data(), code.size(), a, b);
        // The code in an exact heap copy at an odd offset, the result in an exact one.
        const size_t off = rng() % 4;
        std::unique_ptr<uint8_t[]> src(new uint8_t[code.size() + off]);
        CopyBytes(src.get() + off, code.data(), code.size());
        for (KernelPath path : Paths()) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[groups * 4]);
            const uint64_t got =
                Qual4DecodeGroupsOn(path, out.get(), groups, src.get() + off, code.size(), a, b);
            ASSERT_EQ(want_n, got) << PathName(path) << ", round " << round;
            ASSERT_EQ(std::vector<uint8_t>(want.begin(), want.begin() + want_n * 4),
                      std::vector<uint8_t>(out.get(), out.get() + want_n * 4))
                << PathName(path) << ", round " << round;
        }
    }
}

}  // namespace
