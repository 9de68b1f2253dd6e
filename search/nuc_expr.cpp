// Parser, evaluator and term matchers of nucleotide expressions. A term is
// matched four candidate starts at a time: one byte of the packed sequence
// holds four bases, and each term keeps a copy shifted to each of them.
#include "search/nuc_expr.h"

#include <cctype>
#include <cerrno>

#include "runtime/memory.h"

namespace {

uint8_t g_codes[256];    // A, C, G, T (either case) -> 0..3, else 0xFF
uint8_t g_sets[256];     // "-ACMGRSVTWYHKDBN" (either case) -> base set, else 0xFF
uint16_t g_expand[256];  // a byte's four codes as nibbles 1 << code, first highest

// With the largest shift of three bases, 29 + 3 = 32 codes of 2 bits fill the 64-bit word exactly.
// A longer term would lose its last letters in the shifted copies.
constexpr uint32_t kMaxCodeTerm = 29;
// Likewise 13 + 3 = 16 sets of 4 bits fill 64 bits.
constexpr uint32_t kMaxIupacTerm = 13;
// Nesting beyond this is refused rather than risking the stack on hostile text.
constexpr int kMaxDepth = 500;

// Recursive descent from List through Unary, Primary and Quoted down to Term, each returning 0 or
// an errno value. The operators have equal rank and group to the right, so A & B | C is read as A
// & (B | C).
class Parser {
public:
    Parser(const char *text, size_t length, bool positional)
        : p_(text), end_(text + length), positional_(positional) {}

    // An empty list succeeds with a null *out, and the callers refuse it where an expression is
    // required. The right operand is parsed by a nested List, so a flat chain uses up depth too:
    // 499 plain terms pass, while the 500th reaches depth 501 in Unary.
    int List(NucExpr **out) {
        *out = nullptr;
        Depth guard(this);
        if (depth_ > kMaxDepth) return EINVAL;
        SkipBlanks();
        if (AtEnd() || *p_ == ')') return 0;
        NucExpr *left = nullptr;
        if (int err = Unary(&left)) return err;
        SkipBlanks();
        // The ')' is left unread for the Primary that opened the group; at the top level
        // NucExprParse refuses it.
        if (AtEnd() || *p_ == ')') {
            *out = left;
            return 0;
        }
        int32_t op;
        if (*p_ == '&')
            op = kNucExprAnd;
        else if (*p_ == '|')
            op = kNucExprOr;
        else
            return Fail(left, EINVAL);
        char c = *p_++;
        // && and || mean the same as the single characters.
        if (!AtEnd() && *p_ == c) ++p_;
        NucExpr *right = nullptr;
        if (int err = List(&right)) return Fail(left, err);
        // The text ended, or the group closed, right after the operator.
        if (!right) return Fail(left, EINVAL);
        NucExpr *node = Node(kNucExprBinary, op, left, right);
        // Node has already freed both operands here, so only the error is passed on.
        if (!node) return errno ? errno : ENOMEM;
        *out = node;
        return 0;
    }

    bool AtEnd() const { return p_ >= end_; }
    // The cast matters because isspace is undefined for negative char values.
    void SkipBlanks() {
        while (!AtEnd() && isspace(uint8_t(*p_))) ++p_;
    }

private:
    // Counting by scope lowers the depth again on every return path, errors included.
    struct Depth {
        Parser *parser;
        explicit Depth(Parser *p) : parser(p) { ++parser->depth_; }
        ~Depth() { --parser->depth_; }
    };

    // '!' takes just the next unary, so !A & B is (!A) & B.
    int Unary(NucExpr **out) {
        Depth guard(this);
        if (depth_ > kMaxDepth) return EINVAL;
        SkipBlanks();
        if (AtEnd()) return EINVAL;
        if (*p_ == '!') {
            ++p_;
            NucExpr *child = nullptr;
            if (int err = Unary(&child)) return err;
            return Wrap(out, kNucExprNot, child);
        }
        return Primary(out);
    }

    // Reads *p_ without a test, relying on Unary to have skipped blanks and refused the end of the
    // text.
    int Primary(NucExpr **out) {
        if (*p_ == '(') {
            ++p_;
            NucExpr *child = nullptr;
            if (int err = List(&child)) return err;
            // Empty parentheses.
            if (!child) return EINVAL;
            SkipBlanks();
            if (AtEnd() || *p_ != ')') return Fail(child, EINVAL);
            ++p_;
            return Wrap(out, kNucExprGroup, child);
        }
        if (*p_ == '^') {
            ++p_;
            NucExpr *term = nullptr;
            // An anchor takes a bare term, never a group, and Eval relies on this when it reads
            // the child's length. A '$' after a '^' term is left over and refused by List, so no
            // term has both anchors.
            if (int err = Quoted(&term)) return err;
            return Wrap(out, kNucExprStart, term);
        }
        NucExpr *term = nullptr;
        if (int err = Quoted(&term)) return err;
        SkipBlanks();
        if (!AtEnd() && *p_ == '$') {
            ++p_;
            return Wrap(out, kNucExprEnd, term);
        }
        *out = term;
        return 0;
    }

    // Quotes are optional, but the closing one must equal the opening one. Blanks are skipped just
    // inside the quotes; one within the term ends it and so fails the quote test.
    int Quoted(NucExpr **out) {
        SkipBlanks();
        char quote = 0;
        if (!AtEnd() && (*p_ == '"' || *p_ == '\'')) quote = *p_++;
        if (quote) SkipBlanks();
        if (int err = Term(out)) return err;
        if (quote) {
            SkipBlanks();
            if (AtEnd() || *p_ != quote) return Fail(*out, EINVAL);
            ++p_;
        }
        return 0;
    }

    int Term(NucExpr **out) {
        *out = nullptr;
        const char *start = p_;
        bool iupac = false;
        // The first pass finds the end of the term and its encoding. One letter outside ACGT makes
        // the whole term IUPAC, with 4 bits per letter instead of 2 and the lower length limit.
        for (; !AtEnd() && uint8_t(*p_) < 0x80; ++p_) {
            uint8_t c = uint8_t(*p_);
            if (g_codes[c] != 0xFF) continue;
            if (g_sets[c] == 0xFF) break;
            iupac = true;
        }
        size_t n = size_t(p_ - start);
        if (n == 0) return EINVAL;
        if (n > (iupac ? kMaxIupacTerm : kMaxCodeTerm)) return E2BIG;
        int32_t kind = iupac ? (positional_ ? kNucExprIupacFind : kNucExprIupacHas)
                             : (positional_ ? kNucExprCodeFind : kNucExprCodeHas);
        NucExpr *term = Node(kind, 0, nullptr, nullptr);
        if (!term) return errno ? errno : ENOMEM;
        term->length = int32_t(n);
        uint32_t width = iupac ? 4 : 2;
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = uint8_t(start[i]);
            uint64_t value = iupac ? g_sets[c] : g_codes[c];
            // The first letter goes to the top bits, as in the packed sequence. Plain AC gives
            // pattern 0x10 and mask 0xF0 in the top byte and zeros below.
            uint32_t shift = 64 - width * uint32_t(i + 1);
            term->pattern[0] |= value << shift;
            term->mask[0] |= ((uint64_t(1) << width) - 1) << shift;
        }
        // Copy k lines up with a term starting at base k of a byte. For AC, copy 1 has 0x04 and
        // 0x3C in the top byte.
        for (uint32_t k = 1; k < 4; ++k) {
            term->pattern[k] = term->pattern[0] >> (width * k);
            term->mask[k] = term->mask[0] >> (width * k);
        }
        *out = term;
        return 0;
    }

    int Wrap(NucExpr **out, int32_t op, NucExpr *child) {
        NucExpr *node = Node(kNucExprUnary, op, child, nullptr);
        if (!node) return Fail(child, errno ? errno : ENOMEM);
        *out = node;
        return 0;
    }

    // A new node; on failure the children given to it are freed.
    static NucExpr *Node(int32_t kind, int32_t op, NucExpr *left, NucExpr *right) {
        // Cleared so that the callers do not take a stale errno for the allocation's; if none is
        // set they report ENOMEM.
        errno = 0;
        auto *node = static_cast<NucExpr *>(MemAllocZero(1, sizeof(NucExpr)));
        if (!node) {
            NucExprFree(left);
            NucExprFree(right);
            return nullptr;
        }
        node->kind = kind;
        node->op = op;
        node->left = left;
        node->right = right;
        return node;
    }

    static int Fail(NucExpr *partial, int err) {
        NucExprFree(partial);
        return err;
    }

    const char *p_;
    const char *end_;
    bool positional_;
    int depth_ = 0;
};

// Byte i of the sequence, zero past the last byte of the range.
uint64_t ByteAt(const uint8_t *sequence, uint64_t i, uint64_t last) {
    // A zero byte reads as four A's, but these cannot make a false match: Scan tests no start from
    // which the term would pass the end of the range.
    return i <= last ? sequence[i] : 0;
}

// Scans the candidate starts a .. a + n - L four at a time; `residue(window,
// k)` is zero when the term matches at base k of the window's first byte.
template <class Window, class Residue>
int Scan(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n, bool find,
         Window window, Residue residue) {
    // A term longer than the range must leave here, or last_start would come out too small or
    // wrap.
    if (!term || !sequence || term->length <= 0 || uint32_t(term->length) > n) return 0;
    // Computed in 64 bits so that a + n cannot overflow.
    uint64_t last_start = uint64_t(a) + n - uint32_t(term->length);
    uint64_t last_byte = (uint64_t(a) + n - 1) / 4;
    // Starts at the byte holding base a and skips the bases before it. For a = 2, n = 6 and length
    // 3, byte 0 offers starts 2 and 3, and byte 1 offers 4 and 5.
    for (uint64_t b = a / 4; b * 4 <= last_start; ++b) {
        uint64_t w = window(b, last_byte);
        for (uint32_t k = 0; k < 4; ++k) {
            uint64_t s = b * 4 + k;
            if (s < a) continue;
            if (s > last_start) break;
            // The position is 1-based relative to a, which keeps 0 free for no match: a hit at
            // base 5 with a = 2 returns 4.
            if (residue(w, k) == 0) return find ? int(s - a + 1) : 1;
        }
    }
    return 0;
}

// The window is 8 bytes, or 32 bases. XOR leaves bits where bases differ, and the mask drops those
// outside the term. For AC on the byte 0x1B (ACGT), (0x1B ^ 0x10) & 0xF0 is 0, a match.
int MatchCode(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n, bool find) {
    return Scan(
        term, sequence, a, n, find,
        [&](uint64_t b, uint64_t last) {
            uint64_t w = 0;
            for (uint64_t i = 0; i < 8; ++i) w = (w << 8) | ByteAt(sequence, b + i, last);
            return w;
        },
        [&](uint64_t w, uint32_t k) { return (w ^ term->pattern[k]) & term->mask[k]; });
}

// The window is 4 bytes expanded to 16 nibbles, each with the one bit of its base. Mask XOR
// pattern holds the bases a letter excludes, so any common bit is a mismatch. R (A or G) is 5 and
// excludes 0xA: G, 4, passes and C, 2, does not. N excludes nothing, and '-' excludes all four.
int MatchIupac(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n, bool find) {
    return Scan(
        term, sequence, a, n, find,
        [&](uint64_t b, uint64_t last) {
            uint64_t w = 0;
            for (uint64_t i = 0; i < 4; ++i)
                w = (w << 16) | g_expand[ByteAt(sequence, b + i, last)];
            return w;
        },
        [&](uint64_t w, uint32_t k) { return w & (term->mask[k] ^ term->pattern[k]); });
}

int Eval(const NucExpr *node, const uint8_t *sequence, uint32_t a, uint32_t n,
         int32_t *term_length) {
    if (!node) return 0;
    switch (node->kind) {
    case kNucExprCodeHas:
    case kNucExprIupacHas:
    case kNucExprCodeFind:
    case kNucExprIupacFind:
        if (uint32_t(node->length) > n) return 0;
        // Set before matching, so it ends up as the length of the last term tried, whether or not
        // that term matched.
        if (term_length) *term_length = node->length;
        if (node->kind == kNucExprCodeHas) return NucExprHasCode(node, sequence, a, n);
        if (node->kind == kNucExprIupacHas) return NucExprHasIupac(node, sequence, a, n);
        if (node->kind == kNucExprCodeFind) return NucExprFindCode(node, sequence, a, n);
        return NucExprFindIupac(node, sequence, a, n);
    case kNucExprBinary: {
        int left = Eval(node->left, sequence, a, n, term_length);
        // And yields the right side's result, or the left side's for or, so with positional terms
        // the position comes from that operand. The right side is skipped once the left decides.
        if (node->op == kNucExprAnd)
            return left == 0 ? 0 : Eval(node->right, sequence, a, n, term_length);
        return left != 0 ? left : Eval(node->right, sequence, a, n, term_length);
    }
    case kNucExprUnary:
        switch (node->op) {
        case kNucExprGroup:
            return Eval(node->left, sequence, a, n, term_length);
        case kNucExprNot:
            // Turns a position into a plain 1 or 0.
            return Eval(node->left, sequence, a, n, term_length) == 0 ? 1 : 0;
        case kNucExprStart:
        case kNucExprEnd: {
            if (!node->left) return 0;
            uint32_t L = uint32_t(node->left->length);
            if (L > n) return 0;
            // The range shrinks to exactly L bases, leaving one candidate start, so a hit gives 1
            // for positional terms too. With a = 10, n = 8 and L = 3, the end anchor tests bases
            // 15 to 17.
            uint32_t from = node->op == kNucExprStart ? a : a + n - L;
            return Eval(node->left, sequence, from, L, term_length);
        }
        default:
            return 0;
        }
    default:
        return 0;
    }
}

}  // namespace

void NucExprInitTables() {
    // Static storage starts as zero and the fill sets entry 0 to 0xFF, so a nonzero value means
    // the tables have been set up.
    if (g_codes[0] != 0) return;
    for (int i = 0; i < 256; ++i) g_codes[i] = g_sets[i] = 0xFF;
    const char *bases = "ACGT";
    for (uint8_t i = 0; i < 4; ++i) {
        g_codes[uint8_t(bases[i])] = i;
        g_codes[uint8_t(tolower(bases[i]))] = i;
    }
    // The order is the encoding: a letter's index is its set of bases, with A 1, C 2, G 4 and T 8.
    // M at index 3 is A or C. These bits must agree with 1 << code in g_expand.
    const char *sets = "-ACMGRSVTWYHKDBN";
    for (uint8_t i = 0; i < 16; ++i) {
        g_sets[uint8_t(sets[i])] = i;
        g_sets[uint8_t(tolower(sets[i]))] = i;
    }
    for (int b = 0; b < 256; ++b) {
        uint16_t v = 0;
        // For 0x1B, codes 0, 1, 2, 3, this builds 0x1248.
        for (int k = 0; k < 4; ++k) v = uint16_t((v << 4) | (1 << ((b >> (6 - 2 * k)) & 3)));
        g_expand[b] = v;
    }
}

// positional selects term kinds that report where they match instead of only whether. The text is
// bounded by length and needs no terminator.
int NucExprParse(NucExpr **out, bool positional, const char *text, size_t length) {
    if (!out) return EINVAL;
    *out = nullptr;
    if (!text || length == 0) return EINVAL;
    // Term reads the letter tables, so they must be filled before parsing.
    NucExprInitTables();
    Parser parser(text, length, positional);
    NucExpr *tree = nullptr;
    if (int err = parser.List(&tree)) return err;
    parser.SkipBlanks();
    // Text left over (a stray ')') or no expression at all.
    if (!tree || !parser.AtEnd()) {
        NucExprFree(tree);
        return EINVAL;
    }
    *out = tree;
    return 0;
}

int NucExprEval(const NucExpr *tree, const uint8_t *sequence, uint32_t a, uint32_t n,
                int32_t *term_length) {
    // Stays 0 when no term is tried or each one is longer than the range.
    if (term_length) *term_length = 0;
    if (!tree || !sequence || n == 0) return 0;
    return Eval(tree, sequence, a, n, term_length);
}

// Null children end the recursion. For a parsed tree its depth is bounded by the parser's nesting
// limit.
void NucExprFree(NucExpr *tree) {
    if (!tree) return;
    NucExprFree(tree->left);
    NucExprFree(tree->right);
    MemFree(tree);
}

// The kind is not checked here or in the three functions below. The caller must choose by it, as
// Eval does, since the two encodings differ in bits per letter.
int NucExprHasCode(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n) {
    return MatchCode(term, sequence, a, n, false);
}

int NucExprFindCode(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n) {
    return MatchCode(term, sequence, a, n, true);
}

// Reads g_expand, so NucExprInitTables must have run; NucExprParse sees to that for parsed terms.
int NucExprHasIupac(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n) {
    return MatchIupac(term, sequence, a, n, false);
}

int NucExprFindIupac(const NucExpr *term, const uint8_t *sequence, uint32_t a, uint32_t n) {
    return MatchIupac(term, sequence, a, n, true);
}
