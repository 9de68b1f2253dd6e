// Seeded random damage for every decoding blob transform: valid encoder
// outputs with flipped bits, cut or lengthened payloads, spliced byte runs,
// altered header ops and args and a destination of another size. Each
// decode must give an RC or values, and never touch a byte outside its
// buffers (the harness gives exactly the source's and the destination's
// bytes, so the sanitizers see any stray access).
// ZAV_DECODER_DAMAGE_ROUNDS and ZAV_DECODER_DAMAGE_SEED run more rounds or others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "testsupport/rc_expect.h"
#include "xform/legacy_izip_encode.h"
#include "xform/zip_test_util.h"

namespace {

using namespace xform_test;

constexpr int kRounds = 300;

VFunctionParam ParamOf(uint32_t bits, uint32_t domain) {
    VFunctionParam p{};
    p.desc = VTypeDescriptor{bits, 1, domain};
    return p;
}

struct Codec {
    const char *what;
    std::function<std::unique_ptr<Function>()> encoder, decoder;
    uint64_t bits;      // of a source element
    uint64_t dst_bits;  // of a decoded element
    Bytes source;       // what is encoded
};

uint32_t g_fzip_bits = 12;

std::vector<Codec> Codecs() {
    auto bytes_of = [](const auto &v) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(v.data());
        return Bytes(p, p + v.size() * sizeof(v[0]));
    };
    std::vector<Codec> codecs;
    codecs.push_back({"zip bytes", [] { return Make("wex_zip", InfoOf(8, vtdUint)); },
                      [] { return Make("wex_unzip", InfoOf(8, vtdUint)); }, 8, 8,
                      bytes_of(Values<uint8_t>(Shape::smooth, 700, 1))});
    // 1001 bits: a version 2 frame with the last byte's bit count.
    codecs.push_back({"zip bits", [] { return Make("wex_zip", InfoOf(1, vtdUint)); },
                      [] { return Make("wex_unzip", InfoOf(1, vtdUint)); }, 1, 8,
                      bytes_of(Values<uint8_t>(Shape::narrow, 126, 2))});
    codecs.back().source.back() &= 0x01;
    for (uint32_t bits : {8u, 16u, 32u, 64u}) {
        for (uint32_t domain : {uint32_t(vtdUint), uint32_t(vtdInt)}) {
            Bytes src;
            switch (bits) {
            case 8:
                src = bytes_of(Values<int8_t>(Shape::narrow, 400, bits));
                break;
            case 16:
                src = bytes_of(Values<int16_t>(Shape::smooth, 300, bits));
                break;
            case 32:
                src = bytes_of(Values<int32_t>(Shape::narrow, 200, bits));
                break;
            default:
                src = bytes_of(Values<int64_t>(Shape::smooth, 100, bits));
                break;
            }
            codecs.push_back({"izip",
                              [bits, domain] {
                                  return Make("wex_izip", InfoOf(8, vtdUint), {},
                                              {ParamOf(bits, domain)});
                              },
                              [bits, domain] { return Make("wex_iunzip", InfoOf(bits, domain)); },
                              bits, bits, src});
        }
    }
    {
        Bytes runs;
        std::mt19937_64 gen(3);
        while (runs.size() < 900) {
            uint8_t v = gen() % 4 == 0 ? 0 : gen() % 3 == 0 ? 0xFF : uint8_t(gen());
            runs.insert(runs.end(), gen() % 70 + 1, v);
            for (int k = int(gen() % 40); k > 0; --k) runs.push_back(uint8_t(gen()));
        }
        codecs.push_back({"rle", [] { return Make("wex_rlencode", InfoOf(8, vtdUint)); },
                          [] { return Make("wex_rldecode", InfoOf(8, vtdUint)); }, 8, 8, runs});
    }
    {
        std::vector<float> f(256);
        for (size_t i = 0; i < f.size(); ++i) f[i] = float(i % 37) * 0.25f - 3.0f;
        static VFactoryParam arg{VTypeDescriptor{32, 1, vtdUint}, 1, &g_fzip_bits};
        static VFactoryParams cp{1, 0, &arg};
        codecs.push_back({"fzip",
                          [] {
                              auto f = std::make_unique<Function>();
                              VFactoryDescriptor desc;
                              if (!Describe("wex_fzip", &desc)) {
                                  f->rc = 1;
                                  return f;
                              }
                              VFactoryInfo info = InfoOf(32, vtdFloat);
                              VFunctionParams dp{0, 0, nullptr};
                              f->rc = desc.factory(desc.self, &info, &f->fd, &cp, &dp);
                              return f;
                          },
                          [] { return Make("wex_funzip", InfoOf(32, vtdFloat)); }, 32, 32,
                          bytes_of(f)});
    }
    return codecs;
}

// One damaged decode's inputs.
struct Damaged {
    Bytes data;
    uint8_t version;
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
    uint64_t source_size;
};

Damaged Damage(const BlobOut &good, uint64_t source_size, uint64_t dst_bytes_per_elem,
               std::mt19937_64 &gen) {
    Damaged d{good.data, good.version, good.ops, good.args, source_size};
    const unsigned kinds = 1 + unsigned(gen() % 3);
    for (unsigned k = 0; k < kinds; ++k) {
        switch (gen() % 8) {
        case 0:
        case 1:  // flip a few bits
            if (!d.data.empty())
                for (int f = int(gen() % 4) + 1; f > 0; --f)
                    d.data[gen() % d.data.size()] ^= uint8_t(1u << (gen() % 8));
            break;
        case 2:  // cut the payload
            d.data.resize(d.data.empty() ? 0 : gen() % d.data.size());
            break;
        case 3:  // lengthen it with noise
            for (int f = int(gen() % 64) + 1; f > 0; --f) d.data.push_back(uint8_t(gen()));
            break;
        case 4:  // overwrite a run of bytes
            if (!d.data.empty()) {
                size_t at = gen() % d.data.size();
                for (size_t i = at; i < d.data.size() && i < at + gen() % 16 + 1; ++i)
                    d.data[i] = uint8_t(gen());
            }
            break;
        case 5:  // another header op, or one added or dropped
            if (!d.ops.empty() && gen() % 2)
                d.ops[gen() % d.ops.size()] ^= uint8_t(1u << (gen() % 8));
            else if (!d.ops.empty() && gen() % 2)
                d.ops.pop_back();
            else
                d.ops.push_back(uint8_t(gen()));
            break;
        case 6: {  // another header arg
            static const int64_t kOdd[] = {0, -1, 1, 7, 8, 25, INT64_MIN, INT64_MAX, 255};
            int64_t v = gen() % 2 ? kOdd[gen() % 9] : int64_t(gen());
            if (!d.args.empty() && gen() % 3)
                d.args[gen() % d.args.size()] = v;
            else if (!d.args.empty() && gen() % 2)
                d.args.pop_back();
            else
                d.args.push_back(v);
            break;
        }
        default: {  // a destination of another size, or another version
            if (gen() % 4 == 0) {
                d.version = uint8_t(gen() % 4);
            } else {
                int64_t delta = int64_t(gen() % 9) - 4;
                int64_t size = int64_t(d.source_size) + delta * int64_t(dst_bytes_per_elem);
                d.source_size = size < 0 ? 0 : uint64_t(size);
            }
            break;
        }
        }
    }
    return d;
}

int Rounds() {
    const char *env = std::getenv("ZAV_DECODER_DAMAGE_ROUNDS");
    return env != nullptr ? std::atoi(env) : kRounds;
}

uint32_t Seed() {
    const char *env = std::getenv("ZAV_DECODER_DAMAGE_SEED");
    return env != nullptr ? uint32_t(std::strtoul(env, nullptr, 10)) : 20261227u;
}

// Rounds of damage over one valid blob; the decoder gives the source back
// from the undamaged one.
void DamageRounds(const Function &dec, const BlobOut &good, const Bytes &source, uint64_t dst_bits,
                  uint32_t salt) {
    const int rounds = Rounds();
    const uint64_t source_size = source.size();
    BlobOut back = Decode(dec, good.data, good.version, good.ops, good.args, source_size, dst_bits);
    ASSERT_RC(0, back.rc);
    ASSERT_EQ(source, back.data);
    std::mt19937_64 gen(Seed() ^ salt);
    int decoded = 0;
    for (int round = 0; round < rounds; ++round) {
        Damaged d = Damage(good, source_size, dst_bits / 8 ? dst_bits / 8 : 1, gen);
        BlobOut out = Decode(dec, d.data, d.version, d.ops, d.args, d.source_size, dst_bits);
        if (out.rc == 0) {
            ++decoded;
            // What a success reports stays within the destination.
            EXPECT_LE(out.elem_bits * out.elem_count, d.source_size * 8) << "round " << round;
        }
    }
    // Some damage must be caught, or the test would show nothing.
    EXPECT_LT(decoded, rounds);
}

TEST(DecoderDamage, DamagedEncoderOutputsNeverMisbehave) {
    for (const Codec &c : Codecs()) {
        SCOPED_TRACE(c.what + std::string(" ") + std::to_string(c.dst_bits));
        auto enc = c.encoder();
        auto dec = c.decoder();
        ASSERT_RC(0, enc->rc);
        ASSERT_RC(0, dec->rc);
        const uint64_t count = c.source.size() * 8 / c.bits;
        BlobOut good = Encode(*enc, c.source.data(), c.bits, count, 8, 1, 16);
        ASSERT_RC(0, good.rc);
        Bytes source = c.source;
        source.resize((c.bits * count + 7) / 8);
        DamageRounds(*dec, good, source, c.dst_bits, uint32_t(c.bits * 131 + c.source.size()));
    }
}

// The older integer format, written by its own encoder and read through the
// integer codec's decoder under a version 0 frame.
TEST(DecoderDamage, DamagedLegacyIntegerBlobsNeverMisbehave) {
    using Encoder = RC (*)(void *, uint64_t, uint64_t *, const void *, uint32_t, bool);
    struct Row {
        Encoder encode;
        uint32_t bits, domain;
    } rows[] = {
        {LegacyIzipEncodeU8, 8, vtdUint},   {LegacyIzipEncodeI16, 16, vtdInt},
        {LegacyIzipEncodeU32, 32, vtdUint}, {LegacyIzipEncodeI32, 32, vtdInt},
        {LegacyIzipEncodeU64, 64, vtdUint}, {LegacyIzipEncodeI64, 64, vtdInt},
    };
    for (const Row &r : rows) {
        // Lines with noise and jumps: regular segments and outliers both.
        std::mt19937_64 gen(r.bits + r.domain);
        const uint32_t n = 300;
        Bytes source(n * r.bits / 8);
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t v = i < 150 ? 3 * i + gen() % 4 : (i % 40 < 5 ? gen() : 1000 - i);
            std::memcpy(&source[i * r.bits / 8], &v, r.bits / 8);
        }
        BlobOut good;
        good.data.assign(2 * source.size() + 256, 0);
        uint64_t written = 0;
        ASSERT_RC(0,
                  r.encode(good.data.data(), good.data.size(), &written, source.data(), n, false));
        good.data.resize(written);
        good.version = 0;
        SCOPED_TRACE(std::to_string(r.bits) + " bits, first byte " + std::to_string(good.data[0]));
        auto dec = Make("wex_iunzip", InfoOf(r.bits, r.domain));
        ASSERT_RC(0, dec->rc);
        DamageRounds(*dec, good, source, r.bits, r.bits * 7 + r.domain);
    }
}

}  // namespace
