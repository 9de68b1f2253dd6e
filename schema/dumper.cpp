/*
 * Turns a parsed schema back into schema source text, compact or pretty, and hands it to a
 * callback in chunks. VSchemaDump can first mark one named object and what it depends on; it then
 * walks the parent chain from the root down, and one writer per record kind prints the records
 * that pass the filter. Writers go through Print, a small printf with its own conversions and
 * layout characters, which fills and flushes the buffer in SDumper. The first error stays in
 * SDumper's rc and turns later output into a no-op. Marks live in the schema records, so each
 * marking run clears them first.
 */
#include "schema/dumper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/memory.h"
#include "schema/expression.h"

namespace {

constexpr uint32_t kBufferSize = 4096;
// After FlushHalf fewer than 2048 bytes are waiting, so more than half the buffer is free for the
// next text. Write splits a text between two flushes only when it does not fit in what is left.
constexpr uint32_t kFlushAt = 2048;
// Longest text that %s and %.*s accept; a longer one sets kStringTooLong and writes nothing. %S
// and WriteText have no such limit.
constexpr size_t kMaxString = 255;

constexpr RC kStringTooLong = RC(rcWEX, rcSchema, rcWriting, rcString, rcExcessive);

struct SDumper {
    const VSchema *schema;
    VSchemaDumpFlush flush;
    void *data;
    // Text that the next '\v' in a format writes; null outside a list. SepList sets and restores
    // it.
    const char *sep;
    // First error of the dump, from the callback, the formatter or the marking. Once it is set,
    // Write and Flush produce nothing more.
    RC rc;
    // Number of tabs that one '\t' in a format stands for. Writers raise it around a body and must
    // lower it again by the same amount.
    uint16_t indent;
    // The low byte selects the layout; the bits above it carry sdmMarkedOnly and the kind filter.
    uint16_t mode;
    // Bytes waiting in buffer. They are passed on with this count, so the buffer carries no
    // terminating zero.
    uint32_t total;
    char buffer[kBufferSize];
};

bool Compact(const SDumper *d) {
    return (d->mode & 0xff) == sdmCompact;
}

// Picks the compact or the pretty text.
const char *CP(const SDumper *d, const char *compact, const char *pretty) {
    return Compact(d) ? compact : pretty;
}

// Empties the buffer even after an error, when the bytes are dropped instead of passed on. An
// empty buffer does not reach the callback.
void Flush(SDumper *d) {
    if (d->rc == 0 && d->total != 0) d->rc = d->flush(d->data, d->buffer, d->total);
    d->total = 0;
}

// Copies in pieces when the text is larger than the free space. With 4000 bytes waiting and 200 to
// add, 96 fill the buffer, all 4096 are flushed, and the other 104 start it again.
void Write(SDumper *d, const char *text, size_t size) {
    while (d->rc == 0 && size != 0) {
        if (d->total == kBufferSize) {
            Flush(d);
            if (d->rc != 0) return;
        }
        size_t n = kBufferSize - d->total;
        if (n > size) n = size;
        std::memcpy(d->buffer + d->total, text, n);
        d->total += static_cast<uint32_t>(n);
        text += n;
        size -= n;
    }
}

void WriteText(SDumper *d, const char *text) {
    Write(d, text, std::strlen(text));
}

void FlushHalf(SDumper *d) {
    if (d->total >= kFlushAt) Flush(d);
}

void Print(SDumper *d, const char *fmt, ...);
void WriteExpr(SDumper *d, const VSchemaExpr *e);

// Namespaces outermost first, each followed by ':', then the name.
void WriteName(SDumper *d, const Symbol *sym) {
    if (sym == nullptr) return WriteText(d, "NULL");
    uint32_t depth = 0;
    // The number of namespaces above sym. For a:b:c it is 2: going up two steps gives a, then one
    // step gives b, and c is written after the loop. This prints the outermost first without
    // recursion or a list.
    for (const Symbol *s = sym->dad; s != nullptr; s = s->dad) ++depth;
    while (depth > 0) {
        const Symbol *ns = sym;
        for (uint32_t i = 0; i < depth; ++i) ns = ns->dad;
        Write(d, ns->name.addr, ns->name.size);
        Write(d, ":", 1);
        --depth;
    }
    Write(d, sym->name.addr, sym->name.size);
}

// Splits the packed version into 8 bits major, 8 bits minor and 16 bits release, and leaves out
// trailing zero parts: 0x01020003 gives #1.2.3, 0x01020000 gives #1.2 and 0x01000000 gives #1. A
// zero minor is kept before a release, as in #1.0.3.
void WriteVersion(SDumper *d, uint32_t v) {
    char text[40];
    const char *blank = Compact(d) ? "" : " ";
    const uint32_t major = v >> 24, minor = (v >> 16) & 0xff, release = v & 0xffff;
    if (release != 0)
        std::snprintf(text, sizeof text, "%s#%u.%u.%u", blank, major, minor, release);
    else if (minor != 0)
        std::snprintf(text, sizeof text, "%s#%u.%u", blank, major, minor);
    else
        std::snprintf(text, sizeof text, "%s#%u", blank, major);
    WriteText(d, text);
}

// One id space is shared by three kinds of type: datatypes first, then typesets from
// kVTypesetIdStart, then indirect types from kVIndirectIdStart. The tests must run in this rising
// order. An id that is not found gives null, which WriteName prints as NULL.
const Symbol *TypeName(const VSchema *s, uint32_t id) {
    if (id < kVTypesetIdStart) {
        const VSchemaDatatype *dt = VSchemaFindDatatype(s, id);
        return dt != nullptr ? dt->name : nullptr;
    }
    if (id < kVIndirectIdStart) {
        const VSchemaTypeset *ts = VSchemaFindTypeset(s, id);
        return ts != nullptr ? ts->name : nullptr;
    }
    const VSchemaIndirect *in = VSchemaFindIndirect(s, id);
    return in != nullptr ? in->name : nullptr;
}

void WriteTypedecl(SDumper *d, const VTypedecl *td) {
    WriteName(d, TypeName(d->schema, td->type_id));
    // Type id 0 is "any", which takes no dimension.
    if (td->dim == 1 || td->type_id == 0) return;
    if (td->dim == 0)
        WriteText(d, CP(d, "[*]", " [ * ]"));
    else
        Print(d, CP(d, "[%u]", " [ %u ]"), td->dim);
}

void WriteFormatdecl(SDumper *d, const VFormatdecl *fd) {
    // Without a format this is a plain type. With one the text is "format/type", or the format
    // alone when the type id is 0.
    if (fd->fmt == 0) return WriteTypedecl(d, &fd->td);
    const VSchemaFormat *f = VSchemaFindFormat(d->schema, fd->fmt);
    WriteName(d, f != nullptr ? f->name : nullptr);
    if (fd->td.type_id == 0) return;
    Write(d, "/", 1);
    WriteTypedecl(d, &fd->td);
}

// One conversion at fmt (after the '%'); returns the character after it.
const char *Convert(SDumper *d, const char *fmt, va_list *args) {
    // The list is passed by pointer so that the arguments taken here are also gone for the caller,
    // which goes on with the next conversion. A case must take exactly the type its conversion
    // names, or all later arguments shift.
    char text[64];
    switch (*fmt) {
    case '%':
        Write(d, "%", 1);
        return fmt + 1;
    case '.':
        if (fmt[1] == '*' && fmt[2] == 's') {
            const int len = va_arg(*args, int);
            const char *s = va_arg(*args, const char *);
            // The length is checked as an int before the cast, because a negative one would turn
            // into a huge size_t. An error that is already set is kept.
            if (len < 0 || static_cast<size_t>(len) > kMaxString)
                d->rc = d->rc != 0 ? d->rc : kStringTooLong;
            else
                Write(d, s, static_cast<size_t>(len));
            return fmt + 3;
        }
        break;
    case 'E':
        WriteExpr(d, va_arg(*args, const VSchemaExpr *));
        return fmt + 1;
    case 'F':
        WriteFormatdecl(d, va_arg(*args, const VFormatdecl *));
        return fmt + 1;
    case 'N':
        WriteName(d, va_arg(*args, const Symbol *));
        return fmt + 1;
    case 'S': {
        const String *s = va_arg(*args, const String *);
        // A String carries its size, so it is written whole and may be longer than kMaxString.
        // Null writes nothing.
        if (s != nullptr) Write(d, s->addr, s->size);
        return fmt + 1;
    }
    case 'T':
        WriteTypedecl(d, va_arg(*args, const VTypedecl *));
        return fmt + 1;
    case 'V':
        WriteVersion(d, va_arg(*args, uint32_t));
        return fmt + 1;
    case 'd':
        std::snprintf(text, sizeof text, "%d", va_arg(*args, int));
        break;
    case 'u':
    case 'x':
    case 'X':
        std::snprintf(text, sizeof text,
                      *fmt == 'u'   ? "%u"
                      : *fmt == 'x' ? "%x"
                                    : "%X",
                      va_arg(*args, unsigned));
        break;
    case 'f':
        std::snprintf(text, sizeof text, "%f", va_arg(*args, double));
        break;
    case 'p':
        std::snprintf(text, sizeof text, "0x%llX",
                      static_cast<unsigned long long>(
                          reinterpret_cast<uintptr_t>(va_arg(*args, const void *))));
        break;
    case 'z':
        if (fmt[1] != 'u') break;
        std::snprintf(text, sizeof text, "%zu", va_arg(*args, size_t));
        WriteText(d, text);
        return fmt + 2;
    // Unlike in printf, the l forms take exactly 64 bits, int64_t or uint64_t, whatever the size
    // of long. The casts to long long match the widths given to snprintf.
    case 'l': {
        const char c = fmt[1];
        if (c != 'd' && c != 'u' && c != 'x' && c != 'X') break;
        if (c == 'd') {
            std::snprintf(text, sizeof text, "%lld",
                          static_cast<long long>(va_arg(*args, int64_t)));
        } else {
            const auto v = static_cast<unsigned long long>(va_arg(*args, uint64_t));
            std::snprintf(text, sizeof text, c == 'u' ? "%llu" : c == 'x' ? "%llx" : "%llX", v);
        }
        WriteText(d, text);
        return fmt + 2;
    }
    case 's': {
        const char *s = va_arg(*args, const char *);
        // The scan stops at 256 characters, which is enough to tell that the text is too long. A
        // null pointer counts as empty and writes nothing.
        const size_t len = s == nullptr ? 0 : strnlen(s, kMaxString + 1);
        if (len > kMaxString)
            d->rc = d->rc != 0 ? d->rc : kStringTooLong;
        else
            Write(d, s, len);
        return fmt + 1;
    }
    default:
        break;
    }
    // Only the one-letter conversions that filled text end up here with something to print. A '.',
    // 'z' or 'l' that was not completed also leaves the switch, but with text unset, and must not
    // pass this test.
    if (*fmt == 'd' || *fmt == 'u' || *fmt == 'x' || *fmt == 'X' || *fmt == 'f' || *fmt == 'p') {
        WriteText(d, text);
        return fmt + 1;
    }
    // Not a conversion of this formatter: the text stands as it is.
    Write(d, "%", 1);
    // Points at the character after the '%', not past it, so VPrint copies it as ordinary text:
    // "%q" comes out as "%q". A '%' at the very end leaves the terminating zero for VPrint to stop
    // at.
    return fmt;
}

// Copies runs of ordinary characters in one Write and stops only at the special ones: '\t' for the
// indent, '\n' for a newline with a chance to flush, '\v' for the pending separator and '%' for a
// conversion. These have meaning in the format alone; inside a %s argument they are copied as they
// are.
void VPrint(SDumper *d, const char *fmt, va_list args) {
    va_list ap;
    // Convert needs a pointer to the list. Where va_list is an array type, a parameter of that
    // type has decayed to a pointer and its address has the wrong type; the local copy does not
    // have this problem.
    va_copy(ap, args);
    const char *run = fmt;
    for (const char *p = fmt;;) {
        const char c = *p;
        if (c != 0 && c != '\t' && c != '\n' && c != '\v' && c != '%') {
            ++p;
            continue;
        }
        Write(d, run, static_cast<size_t>(p - run));
        if (c == 0) break;
        ++p;
        if (c == '\t') {
            // At indent 0 this writes nothing, which is why pretty formats can begin with '\t' at
            // the top level too.
            for (uint16_t i = 0; i < d->indent; ++i) Write(d, "\t", 1);
        } else if (c == '\n') {
            Write(d, "\n", 1);
            FlushHalf(d);
        } else if (c == '\v') {
            if (d->sep != nullptr) WriteText(d, d->sep);
        } else {
            p = Convert(d, p, &ap);
        }
        run = p;
    }
    va_end(ap);
    FlushHalf(d);
}

void Print(SDumper *d, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VPrint(d, fmt, args);
    va_end(args);
}

// Here i counts from the first item, while VectorGet wants an index based on v.start. There is no
// range check, so callers keep i below v.len.
template <typename T>
const T *At(const Vector &v, uint32_t i) {
    return static_cast<const T *>(VectorGet(&v, v.start + i));
}

// The separator before each item of a list: its opening text first.
struct SepList {
    SDumper *d;
    const char *saved;
    // The old separator is saved so that lists can nest. While the arguments of g are written in
    // f(a, g(b)), sep belongs to g; at its end f gets its ", " back for the next argument.
    SepList(SDumper *dumper, const char *open) : d(dumper), saved(dumper->sep) { d->sep = open; }
    ~SepList() { d->sep = saved; }
    // Call once before each item. The first call writes the opening text, later ones a comma, so a
    // list without items writes no opening text at all.
    void Next() {
        Print(d, "\v");
        d->sep = CP(d, ",", ", ");
    }
};

void WriteExprList(SDumper *d, const Vector &v, const char *open, const char *close) {
    {
        SepList list(d, open);
        for (uint32_t i = 0; i < v.len; ++i) {
            list.Next();
            WriteExpr(d, At<VSchemaExpr>(v, i));
        }
    }
    WriteText(d, close);
}

// The \u and \x escapes of text constants: widths the formatter above does
// not take.
void WriteEscape(SDumper *d, const char *fmt, uint32_t ch) {
    // Large enough for two characters of prefix, eight hex digits and the zero.
    char text[16];
    std::snprintf(text, sizeof text, fmt, ch);
    WriteText(d, text);
}

// Prints a constant from its raw bytes: text as one quoted string, a single value bare, several
// values in brackets.
void WriteConstElements(SDumper *d, const VSchemaConstExpr *c) {
    VTypeDescriptor desc;
    // One element is described instead of the whole declaration, so that intrinsic_dim belongs to
    // a single element. The count then multiplies by the declared dimension: 2 elements of a type
    // with 4 values each give 8.
    const VTypedecl one = {c->td.type_id, 1};
    if (VSchemaDescribeTypedecl(d->schema, &desc, &one) != 0) return WriteText(d, "EXPR-UNKNOWN");
    const uint64_t count = static_cast<uint64_t>(c->td.dim) * desc.intrinsic_dim;
    const uint32_t bits = desc.intrinsic_bits;
    const uint8_t *data = VSchemaConstData(c);
    if (desc.domain == vtdAscii || desc.domain == vtdUnicode) {
        Write(d, "'", 1);
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t ch;
            // Characters are 8, 16 or 32 bits wide, and each is widened to 32 before it is
            // classified. The bytes are copied with memcpy because data need not be aligned for
            // the wider types. Another width ends the text.
            if (bits == 8) {
                ch = data[i];
            } else if (bits == 16) {
                uint16_t v;
                std::memcpy(&v, data + i * 2, 2);
                ch = v;
            } else if (bits == 32) {
                std::memcpy(&ch, data + i * 4, 4);
            } else {
                break;
            }
            if (ch == '\t')
                WriteText(d, "\\t");
            else if (ch == '\n')
                WriteText(d, "\\n");
            else if (ch == '\r')
                WriteText(d, "\\r");
            else if (ch >= 0x20 && ch < 0x7f) {
                const char b = static_cast<char>(ch);
                Write(d, &b, 1);
            } else if (bits != 8 && ch >= 128)
                WriteEscape(d, "\\u%04x", ch);
            else
                WriteEscape(d, "\\x%02x", ch);
        }
        Write(d, "'", 1);
        return;
    }
    const bool many = count > 1;
    // A single value opens with empty text, so the same loop serves a scalar and a vector.
    SepList list(d, many ? CP(d, "[", "[ ") : "");
    for (uint64_t i = 0; i < count; ++i) {
        list.Next();
        // Values are packed without gaps, so value i starts at i times the element's bytes: the
        // third 16-bit value is at offset 4.
        const uint8_t *at = data + i * (bits / 8);
        uint64_t u = 0;
        if (bits == 8)
            u = at[0];
        else if (bits == 16) {
            uint16_t v;
            std::memcpy(&v, at, 2);
            u = v;
        } else if (bits == 32) {
            uint32_t v;
            std::memcpy(&v, at, 4);
            u = v;
        } else if (bits == 64)
            std::memcpy(&u, at, 8);
        switch (desc.domain) {
        case vtdBool:
            WriteText(d, u != 0 ? "true" : "false");
            break;
        case vtdInt: {
            // u was filled without sign extension, so the sign has to come from a cast to the real
            // width: the byte 0xff is 255 in u and becomes -1 through int8_t.
            int64_t s = bits == 8    ? static_cast<int8_t>(u)
                        : bits == 16 ? static_cast<int16_t>(u)
                        : bits == 32 ? static_cast<int32_t>(u)
                                     : static_cast<int64_t>(u);
            if (bits == 64)
                Print(d, "%ld", s);
            else
                Print(d, "%d", static_cast<int>(s));
            break;
        }
        case vtdFloat: {
            double f;
            // The float is read again from the bytes, since the integer in u holds its bit pattern
            // and not its value.
            if (bits == 32) {
                float v;
                std::memcpy(&v, at, 4);
                f = v;
            } else
                std::memcpy(&f, at, 8);
            Print(d, "%f", f);
            break;
        }
        default:
            if (bits == 64)
                Print(d, "%lu", u);
            else
                Print(d, "%u", static_cast<unsigned>(u));
            break;
        }
    }
    if (many) WriteText(d, CP(d, "]", " ]"));
}

// Writes schema arguments, name with version, factory arguments and function arguments in that
// order. The angle lists vanish when empty, but the parentheses stay, since they set a call apart
// from a plain name.
void WriteCall(SDumper *d, const VSchemaFuncExpr *f) {
    if (f->schem.len != 0) WriteExprList(d, f->schem, CP(d, "<", "< "), CP(d, ">", " > "));
    const VSchemaFunction *fn = f->func;
    // A version that was asked for is repeated as it was asked. Without one the version of the
    // function found is written, so the text names a definite version. With no function the name
    // becomes NULL and the expression's own version is used.
    Print(d, "%N%V", fn != nullptr ? fn->name : nullptr,
          f->version_requested || fn == nullptr ? f->version : fn->version);
    if (f->pfact.len != 0) WriteExprList(d, f->pfact, CP(d, "<", " < "), CP(d, ">", " >"));
    if (f->pfunc.len != 0)
        WriteExprList(d, f->pfunc, CP(d, "(", " ( "), CP(d, ")", " )"));
    else
        WriteText(d, CP(d, "()", " ()"));
}

void WriteExpr(SDumper *d, const VSchemaExpr *e) {
    // Ends the recursion early after an error; Write would drop the text anyway.
    if (d->rc != 0) return;
    if (e == nullptr) return WriteText(d, "NULL");
    switch (e->kind) {
    case eTypeExpr: {
        auto *t = reinterpret_cast<const VSchemaTypeExpr *>(e);
        if (t->fmt != nullptr) Print(d, "%N/", t->fmt->name);
        // The type is named by whichever of datatype, typeset or type parameter is present, tried
        // in this order.
        const Symbol *name = t->dt != nullptr   ? t->dt->name
                             : t->ts != nullptr ? t->ts->name
                             : t->id != nullptr ? t->id->name
                                                : nullptr;
        // A format without a type is complete after "format/". Without this return the missing
        // name would be printed as NULL.
        if (name == nullptr && t->fmt != nullptr) return;
        WriteName(d, name);
        // An expression for the dimension comes before the number in fd, so a dimension written
        // with a parameter stays symbolic. A number of 1 writes nothing.
        if (t->dim != nullptr)
            Print(d, CP(d, "[%E]", " [ %E ]"), t->dim);
        else if (t->fd.td.dim == 0)
            WriteText(d, CP(d, "[*]", " [ * ]"));
        else if (t->fd.td.dim > 1)  // a constant dimension, folded when read
            Print(d, CP(d, "[%u]", " [ %u ]"), t->fd.td.dim);
        return;
    }
    case eConstExpr:
        return WriteConstElements(d, reinterpret_cast<const VSchemaConstExpr *>(e));
    case eParamExpr:
    case eFormalParamExpr:
    case eProdExpr:
    case eFwdExpr:
    case eFuncParamExpr:
    case eColExpr:
    case ePhysExpr: {
        auto *s = reinterpret_cast<const VSchemaSymExpr *>(e);
        // These refer to a symbol by its bare name, without namespaces, with "@" in front when alt
        // is set. A null symbol writes nothing more.
        if (s->alt) Write(d, "@", 1);
        if (s->sym != nullptr) Write(d, s->sym->name.addr, s->sym->name.size);
        return;
    }
    case eFuncExpr:
    case eScriptExpr:
        return WriteCall(d, reinterpret_cast<const VSchemaFuncExpr *>(e));
    case ePhysEncExpr: {
        auto *p = reinterpret_cast<const VSchemaPhysEncExpr *>(e);
        if (p->schem.len != 0) WriteExprList(d, p->schem, "< ", " > ");
        // The version follows the same rule as in WriteCall: the requested one if there was one,
        // otherwise that of the physical found. Unlike a call, there are no parentheses.
        Print(d, "%N%V", p->phys != nullptr ? p->phys->name : nullptr,
              p->version_requested || p->phys == nullptr ? p->version : p->phys->version);
        if (p->pfact.len != 0) WriteExprList(d, p->pfact, " < ", " >");
        return;
    }
    case eCastExpr: {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(e);
        return Print(d, CP(d, "(%E)%E", "( %E ) %E"), b->left, b->right);
    }
    case eNegateExpr:
        return Print(d, "-%E", reinterpret_cast<const VSchemaUnaryExpr *>(e)->expr);
    case eCondExpr: {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(e);
        return Print(d, CP(d, "%E|%E", "%E | %E"), b->left, b->right);
    }
    case eVectorExpr:
        return WriteExprList(d, reinterpret_cast<const VSchemaVectorExpr *>(e)->expr,
                             CP(d, "[", "[ "), CP(d, "]", " ]"));
    default:
        return WriteText(d, "EXPR-UNKNOWN");
    }
}

// ---- marking ----

// Objects still to mark. A worklist instead of recursion: a long chain of
// parents or supertypes must not exhaust the stack.
enum MarkKind : uint8_t {
    mkFormat,
    mkDatatype,
    mkTypeset,
    mkTypeId,
    mkConst,
    mkFunction,
    mkFunctionParts,
    mkPhysical,
    mkTable,
    mkDatabase,
    mkExpr,
};

struct MarkItem {
    // Null for mkTypeId items, which carry a type id in the next field instead; the other kinds
    // use this pointer alone.
    const void *obj;
    uintptr_t id;
    MarkKind kind;
};

// A growing stack of objects to visit. It owns items and frees them in the destructor, so it is
// handed around by reference; a copy would free the same block twice.
struct MarkStack {
    const VSchema *schema;
    MarkItem *items = nullptr;
    uint32_t len = 0;
    uint32_t cap = 0;
    // Set when the stack could not grow. Push returns nothing, so MarkAll looks at this flag and
    // turns it into an error.
    bool failed = false;

    explicit MarkStack(const VSchema *s) : schema(s) {}
    ~MarkStack() { MemFree(items); }

    void Push(MarkKind kind, const void *obj, uintptr_t id = 0) {
        // Null objects are ignored here, so callers push optional fields without testing them. A
        // type id has no object and has to be let through.
        if (obj == nullptr && kind != mkTypeId) return;
        if (len == cap) {
            const uint32_t grown = cap == 0 ? 64 : cap * 2;
            // The result goes into a separate variable so that items still names the old block if
            // the resize fails and the destructor can free it. Capacity goes 64, 128, 256 and so
            // on.
            auto *more = static_cast<MarkItem *>(MemResize(items, sizeof(MarkItem) * grown));
            if (more == nullptr) {
                failed = true;
                return;
            }
            items = more;
            cap = grown;
        }
        items[len++] = MarkItem{obj, id, kind};
    }
    void PushExprs(const Vector &v) {
        for (uint32_t i = 0; i < v.len; ++i) Push(mkExpr, At<VSchemaExpr>(v, i));
    }
};

// Marks a record once; false when it already was.
template <typename T>
bool Mark(const T *rec) {
    if (rec->marked) return false;
    // The mark lives in the schema record, not in the dumper, hence the cast on an otherwise const
    // schema. Cyclic references end here too: a record reached again is not expanded again.
    const_cast<T *>(rec)->marked = 1;
    return true;
}

// Queues the expressions a function's text mentions: return type, parameter types, type bindings
// and, for a script, its statements and result. It does not touch the function's own mark, so it
// also serves the encode and decode parts of a physical.
void MarkFunctionParts(MarkStack &st, const VSchemaFunction *f) {
    st.Push(mkExpr, f->rt);
    for (uint32_t i = 0; i < f->fact.parms.len; ++i)
        st.Push(mkExpr, At<VSchemaParam>(f->fact.parms, i)->type);
    for (uint32_t i = 0; i < f->func.parms.len; ++i)
        st.Push(mkExpr, At<VSchemaProduction>(f->func.parms, i)->type);
    for (uint32_t i = 0; i < f->schem.len; ++i)
        st.Push(mkExpr, At<VSchemaParam>(f->schem, i)->type);
    for (uint32_t i = 0; i < f->type.len; ++i)
        st.Push(mkExpr, At<VSchemaIndirect>(f->type, i)->binding);
    // Only a script has statements and u.rtn. Other functions use u for the factory name, so it
    // must not be read as an expression there.
    if (f->script) {
        st.Push(mkExpr, f->u.rtn);
        for (uint32_t i = 0; i < f->prod.len; ++i) {
            const auto *pr = At<VSchemaProduction>(f->prod, i);
            st.Push(mkExpr, pr->type);
            st.Push(mkExpr, pr->value);
        }
    }
}

// Queues everything a table's text refers to, its parents included. Column and member types are
// queued by id, because an id may stand for a datatype or a typeset.
void MarkTableParts(MarkStack &st, const VSchemaTable *t) {
    st.Push(mkFunction, t->untyped);
    st.Push(mkExpr, t->limit);
    for (uint32_t i = 0; i < t->col.len; ++i) {
        const auto *c = At<VSchemaColumn>(t->col, i);
        if (c == nullptr) continue;
        st.Push(mkTypeId, nullptr, c->td.type_id);
        st.Push(mkExpr, c->read);
        st.Push(mkExpr, c->validate);
        st.Push(mkExpr, c->limit);
        st.Push(mkExpr, c->ptype);
    }
    for (uint32_t i = 0; i < t->phys.len; ++i) {
        const auto *m = At<VSchemaPhysMember>(t->phys, i);
        if (m == nullptr) continue;
        st.Push(mkTypeId, nullptr, m->td.type_id);
        st.Push(mkExpr, m->type);
        st.Push(mkExpr, m->expr);
    }
    for (uint32_t i = 0; i < t->prod.len; ++i) {
        const auto *pr = At<VSchemaProduction>(t->prod, i);
        if (pr == nullptr) continue;
        st.Push(mkExpr, pr->type);
        st.Push(mkExpr, pr->value);
    }
    for (uint32_t i = 0; i < t->parents.len; ++i) st.Push(mkTable, At<VSchemaTable>(t->parents, i));
}

// Expressions have no mark and are walked each time they are reached. That still ends, because
// each record they lead to is expanded once only.
void MarkExprParts(MarkStack &st, const VSchemaExpr *e) {
    switch (e->kind) {
    case eTypeExpr: {
        auto *t = reinterpret_cast<const VSchemaTypeExpr *>(e);
        st.Push(mkFormat, t->fmt);
        st.Push(mkDatatype, t->dt);
        st.Push(mkTypeset, t->ts);
        // A type parameter is not a declaration to dump; what matters is the type it is bound to,
        // if there is one.
        if (t->id != nullptr) st.Push(mkExpr, t->id->binding);
        st.Push(mkExpr, t->dim);
        break;
    }
    case eConstExpr:
        st.Push(mkTypeId, nullptr, reinterpret_cast<const VSchemaConstExpr *>(e)->td.type_id);
        break;
    case eParamExpr:
    case eFormalParamExpr:
    case eProdExpr:
    case eFwdExpr:
    case eFuncParamExpr:
    case eColExpr:
    case ePhysExpr: {
        const Symbol *sym = reinterpret_cast<const VSchemaSymExpr *>(e)->sym;
        // Among named symbols only constants are marked. For the other symbol types nothing is
        // queued here.
        if (sym != nullptr && sym->type == symConst) st.Push(mkConst, sym->obj);
        break;
    }
    case eFuncExpr:
    case eScriptExpr: {
        auto *f = reinterpret_cast<const VSchemaFuncExpr *>(e);
        st.Push(mkFunction, f->func);
        st.PushExprs(f->schem);
        st.PushExprs(f->pfact);
        st.PushExprs(f->pfunc);
        break;
    }
    case ePhysEncExpr: {
        auto *p = reinterpret_cast<const VSchemaPhysEncExpr *>(e);
        st.Push(mkPhysical, p->phys);
        st.PushExprs(p->schem);
        st.PushExprs(p->pfact);
        break;
    }
    case eCastExpr:
    case eCondExpr: {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(e);
        st.Push(mkExpr, b->left);
        st.Push(mkExpr, b->right);
        break;
    }
    case eNegateExpr:
        st.Push(mkExpr, reinterpret_cast<const VSchemaUnaryExpr *>(e)->expr);
        break;
    case eVectorExpr:
        st.PushExprs(reinterpret_cast<const VSchemaVectorExpr *>(e)->expr);
        break;
    default:
        break;
    }
}

void MarkOne(MarkStack &st, const MarkItem &it) {
    switch (it.kind) {
    case mkFormat:
        // The walk up the supertypes stops at the first marked format. Its ancestors were marked
        // in the same walk that marked it, so nothing above is missed. Datatypes below work the
        // same way.
        for (auto *f = static_cast<const VSchemaFormat *>(it.obj); f != nullptr && Mark(f);)
            f = f->super;
        break;
    case mkDatatype:
        for (auto *dt = static_cast<const VSchemaDatatype *>(it.obj); dt != nullptr && Mark(dt);)
            dt = dt->super;
        break;
    case mkTypeset: {
        auto *ts = static_cast<const VSchemaTypeset *>(it.obj);
        if (!Mark(ts)) break;
        for (uint32_t i = 0; i < ts->count; ++i) st.Push(mkTypeId, nullptr, ts->td[i].type_id);
        break;
    }
    case mkTypeId: {
        // Uses the same id ranges as TypeName. An id in the indirect range is a type parameter and
        // has no record to mark.
        const auto id = static_cast<uint32_t>(it.id);
        if (id < kVTypesetIdStart)
            st.Push(mkDatatype, VSchemaFindDatatype(st.schema, id));
        else if (id < kVIndirectIdStart)
            st.Push(mkTypeset, VSchemaFindTypeset(st.schema, id));
        break;
    }
    case mkConst:
        Mark(static_cast<const VSchemaConst *>(it.obj));
        break;
    case mkFunction: {
        auto *f = static_cast<const VSchemaFunction *>(it.obj);
        if (Mark(f)) MarkFunctionParts(st, f);
        break;
    }
    case mkFunctionParts:
        MarkFunctionParts(st, static_cast<const VSchemaFunction *>(it.obj));
        break;
    case mkPhysical: {
        auto *ph = static_cast<const VSchemaPhysical *>(it.obj);
        if (!Mark(ph)) break;
        st.Push(mkExpr, ph->td);
        // encode and decode are embedded in the physical and share its mark, so their parts are
        // queued directly and not as functions. A read-only physical is printed without encode, so
        // that side adds no dependencies.
        if (!ph->read_only) st.Push(mkFunctionParts, &ph->encode);
        st.Push(mkFunctionParts, &ph->decode);
        break;
    }
    case mkTable: {
        auto *t = static_cast<const VSchemaTable *>(it.obj);
        if (Mark(t)) MarkTableParts(st, t);
        break;
    }
    case mkDatabase: {
        auto *db = static_cast<const VSchemaDatabase *>(it.obj);
        if (!Mark(db)) break;
        // The parent and all members are needed, because the printed text names them.
        st.Push(mkDatabase, db->dad);
        for (uint32_t i = 0; i < db->db.len; ++i)
            st.Push(mkDatabase, At<VSchemaDbMember>(db->db, i)->decl);
        for (uint32_t i = 0; i < db->tbl.len; ++i)
            st.Push(mkTable, At<VSchemaDbMember>(db->tbl, i)->decl);
        break;
    }
    case mkExpr:
        MarkExprParts(st, static_cast<const VSchemaExpr *>(it.obj));
        break;
    }
}

RC MarkAll(MarkStack &st) {
    while (st.len > 0 && !st.failed) {
        // The item is copied out, not referenced: MarkOne pushes, and a push can overwrite this
        // slot or move the whole array. Taking from the end makes the walk depth-first, though the
        // order does not matter for marks.
        const MarkItem it = st.items[--st.len];
        MarkOne(st, it);
    }
    return st.failed ? RC(rcWEX, rcSchema, rcWriting, rcMemory, rcExhausted) : 0;
}

template <typename T>
void ClearMarks(const Vector &v) {
    for (uint32_t i = 0; i < v.len; ++i) {
        auto *rec = const_cast<T *>(At<T>(v, i));
        if (rec != nullptr) rec->marked = 0;
    }
}

// Dependencies may live in parent schemas, so marks are cleared along the whole chain and not just
// in the schema that is dumped.
void ClearChainMarks(const VSchema *self) {
    for (const VSchema *s = self; s != nullptr; s = s->parent) {
        ClearMarks<VSchemaFormat>(s->formats);
        ClearMarks<VSchemaDatatype>(s->datatypes);
        ClearMarks<VSchemaTypeset>(s->typesets);
        ClearMarks<VSchemaConst>(s->constants);
        ClearMarks<VSchemaFunction>(s->functions);
        ClearMarks<VSchemaPhysical>(s->physicals);
        ClearMarks<VSchemaTable>(s->tables);
        ClearMarks<VSchemaDatabase>(s->databases);
    }
}

// The named object with its dependencies; every version of a name given
// without one. A name that is not found marks nothing.
RC MarkNamed(const VSchema *self, const char *decl) {
    // Marks of an earlier run would add unrelated objects to the output, and would also stop the
    // walk at records whose dependencies are not marked in this run.
    ClearChainMarks(self);
    const VSchemaOverloads *overloads = nullptr;
    uint32_t type = 0;
    // With the last argument false a versionless name gives no object but fills overloads, while
    // "d#1" gives the one object.
    const void *obj = VSchemaFind(self, &overloads, &type, decl, "VSchemaDump", false);
    MarkStack st(self);
    // What each kind of symbol is marked as; other kinds mark nothing.
    static constexpr struct {
        uint32_t type;
        MarkKind kind;
    } kKinds[] = {
        {symConst, mkConst},       {symFormat, mkFormat},     {symDatatype, mkDatatype},
        {symTypeset, mkTypeset},   {symFunction, mkFunction}, {symScriptFunc, mkFunction},
        {symPhysical, mkPhysical}, {symTable, mkTable},       {symDatabase, mkDatabase},
    };
    // type is captured by value, so this has to come after VSchemaFind has filled it. A symbol
    // type missing from the table matches no row and pushes nothing.
    auto push = [&st, type](const void *o) {
        for (const auto &k : kKinds)
            if (k.type == type) st.Push(k.kind, o);
    };
    if (obj != nullptr) {
        push(obj);
    } else if (overloads != nullptr) {
        for (uint32_t i = 0; i < overloads->items.len; ++i) push(At<void>(overloads->items, i));
    }
    return MarkAll(st);
}

// ---- declarations ----

// Untyped and row-length records do not carry their name; their overloads do.
const Symbol *FunctionName(const SDumper *d, const VSchemaFunction *f) {
    if (f->name != nullptr) return f->name;
    // Searches this schema and then its parents for the overload set that holds this very record.
    // The comparison is by address, so an equal function elsewhere does not count. Null if none
    // holds it.
    for (const VSchema *s = d->schema; s != nullptr; s = s->parent) {
        for (uint32_t i = 0; i < s->function_names.len; ++i) {
            const auto *o = At<VSchemaOverloads>(s->function_names, i);
            if (o == nullptr) continue;
            for (uint32_t j = 0; j < o->items.len; ++j)
                if (At<VSchemaFunction>(o->items, j) == f) return o->name;
        }
    }
    return nullptr;
}

// Marks matter only in marked-only mode; otherwise their state is ignored and every record is
// written.
bool Skip(const SDumper *d, uint8_t marked) {
    return (d->mode & sdmMarkedOnly) != 0 && !marked;
}

// Every alias of the dumped schema and its parents naming obj.
void WriteAliases(SDumper *d, const Symbol *name, uint32_t kind, const void *obj) {
    for (const VSchema *s = d->schema; s != nullptr; s = s->parent) {
        for (uint32_t i = 0; i < s->aliases.len; ++i) {
            const auto *a = At<Symbol>(s->aliases, i);
            // An alias is a symbol of the same kind that points to the same object, so it is found
            // by address. It is written right after the object it renames.
            if (a != nullptr && a->type == kind && a->obj == obj)
                Print(d, CP(d, "alias %N %N;", "alias %N %N;\n"), name, a);
        }
    }
}

void WriteDatatype(SDumper *d, const VSchemaDatatype *dt) {
    Print(d, "typedef %N %N", dt->super != nullptr ? dt->super->name : nullptr, dt->name);
    if (dt->dim > 1) Print(d, CP(d, "[%u]", " [ %u ]"), dt->dim);
    Print(d, CP(d, ";", ";\n"));
    WriteAliases(d, dt->name, symDatatype, dt);
}

void WriteTypeset(SDumper *d, const VSchemaTypeset *ts) {
    Print(d, CP(d, "typeset %N{", "typeset %N { "), ts->name);
    {
        SepList list(d, "");
        // The first separator is empty because the opening brace was already written together with
        // the name.
        for (uint32_t i = 0; i < ts->count; ++i) {
            list.Next();
            Print(d, "%T", &ts->td[i]);
        }
    }
    Print(d, CP(d, "};", " };\n"));
    WriteAliases(d, ts->name, symTypeset, ts);
}

void WriteFormat(SDumper *d, const VSchemaFormat *f) {
    if (f->super != nullptr)
        Print(d, CP(d, "fmtdef %N %N;", "fmtdef %N %N;\n"), f->super->name, f->name);
    else
        Print(d, CP(d, "fmtdef %N;", "fmtdef %N;\n"), f->name);
    WriteAliases(d, f->name, symFormat, f);
}

void WriteConst(SDumper *d, const VSchemaConst *c) {
    Print(d, CP(d, "const %T %N=%E;", "const %T %N = %E;\n"), &c->td, c->name, c->value);
}

// "type N", "T N" or "function N" in the order of their positions.
void WriteSchemaParams(SDumper *d, const VSchemaFunction *f) {
    // Nothing is written without parameters, since the closing text below does not depend on the
    // list having had items.
    if (f->type.len == 0 && f->schem.len == 0) return;
    {
        SepList list(d, CP(d, "<", "< "));
        uint32_t t = 0, c = 0;
        // Type parameters and value parameters are kept in two vectors, each in order, and are
        // merged here by pos. With types at 0 and 2 and a value at 1 the result is type, value,
        // type.
        while (t < f->type.len || c < f->schem.len) {
            const auto *ind = t < f->type.len ? At<VSchemaIndirect>(f->type, t) : nullptr;
            const auto *pm = c < f->schem.len ? At<VSchemaParam>(f->schem, c) : nullptr;
            list.Next();
            // If ind is null the loop condition guarantees that pm is not, so the other branch can
            // use pm without a test.
            if (ind != nullptr && (pm == nullptr || ind->pos < pm->pos)) {
                Print(d, "type %N", ind->name);
                ++t;
            } else {
                if (pm->type != nullptr)
                    Print(d, "%E %N", pm->type, pm->name);
                else
                    Print(d, "function %N", pm->name);
                ++c;
            }
        }
    }
    WriteText(d, CP(d, ">", " > "));
}

// Factory parameters are VSchemaParam records, formal ones productions.
void WriteParamList(SDumper *d, const VSchemaParamList &l, bool factory, const char *open,
                    const char *close) {
    // With only a vararg there is no first item to write the opening text and no comma is wanted,
    // so "(...)" is written in one go.
    if (l.parms.len == 0 && l.vararg) return Print(d, "%s...%s", open, close);
    {
        SepList list(d, open);
        for (uint32_t i = 0; i < l.parms.len; ++i) {
            // Parameters from index mandatory on are optional, and one "*" marks where they start:
            // with mandatory 2 of 3 the compact text is "(A a,B b*C c)". If all are mandatory the
            // index is never reached and no "*" appears.
            if (i == l.mandatory) {
                // When the first parameter is already optional the list has not been opened yet,
                // so the opening text goes out here, before the "*".
                if (i == 0)
                    Print(d, "%s%s", open, CP(d, "*", "* "));
                else
                    WriteText(d, CP(d, "*", " * "));
                // The "*" takes the place of the separator. Without this reset, Next would add a
                // comma, or the opening text a second time.
                d->sep = "";
            }
            list.Next();
            const Symbol *name;
            const VSchemaExpr *type;
            if (factory) {
                const auto *pm = At<VSchemaParam>(l.parms, i);
                name = pm->name;
                type = pm->type;
            } else {
                const auto *pr = At<VSchemaProduction>(l.parms, i);
                name = pr->name;
                type = pr->type;
            }
            // A factory parameter without a type is itself a function. A formal one is written
            // with %E in any case, which gives NULL for a missing type.
            if (type != nullptr || !factory)
                Print(d, "%E %N", type, name);
            else
                Print(d, "function %N", name);
        }
    }
    if (l.vararg) WriteText(d, CP(d, ",...", ", ..."));
    WriteText(d, close);
}

void WriteProduction(SDumper *d, const VSchemaProduction *pr) {
    if (pr->trigger)
        Print(d, CP(d, "trigger %N=%E;", "\ttrigger %N = %E;\n"), pr->name, pr->value);
    else
        Print(d, CP(d, "%E %N=%E;", "\t%E %N = %E;\n"), pr->type, pr->name, pr->value);
}

// Shared by script functions and both halves of a physical. Without statements the body is a
// single return; otherwise the statements come first, one level deeper, and the return last.
void WriteScriptBody(SDumper *d, const VSchemaFunction *f) {
    if (f->prod.len == 0) {
        Print(d, CP(d, "{return %E;}", "\t{ return %E; }\n"), f->u.rtn);
        return;
    }
    Print(d, CP(d, "{", "\t{\n"));
    ++d->indent;
    for (uint32_t i = 0; i < f->prod.len; ++i)
        WriteProduction(d, At<VSchemaProduction>(f->prod, i));
    Print(d, CP(d, "return %E;", "\treturn %E;\n"), f->u.rtn);
    --d->indent;
    Print(d, CP(d, "}", "\t}\n"));
}

void WriteFunction(SDumper *d, const VSchemaFunction *f) {
    Print(d, "%s function ", f->script ? "schema" : f->validate ? "validate" : "extern");
    // These two kinds are written with a fixed keyword, the looked-up name and empty parentheses.
    // They get no return type, version or parameters.
    if (f->untyped || f->row_length) {
        Print(d, CP(d, "%s %N()", "%s %N ()"), f->untyped ? "__untyped" : "__row_length",
              FunctionName(d, f));
    } else {
        WriteSchemaParams(d, f);
        // A validate function is written with void in place of its return type.
        if (f->validate)
            Print(d, "void %N", f->name);
        else
            Print(d, "%E %N", f->rt, f->name);
        Print(d, "%V", f->version);
        if (f->fact.parms.len != 0 || f->fact.vararg)
            WriteParamList(d, f->fact, true, CP(d, "<", " < "), CP(d, ">", " >"));
        if (f->func.parms.len != 0 || f->func.vararg)
            WriteParamList(d, f->func, false, CP(d, "(", " ( "), CP(d, ")", " )"));
        else
            WriteText(d, CP(d, "()", " ()"));
    }
    if (f->script) {
        if (!Compact(d)) Print(d, "\n");
        // For a script u holds the returned expression, otherwise the factory name. script
        // therefore has to be tested before u.fact is read.
        WriteScriptBody(d, f);
    } else if (f->u.fact != nullptr) {
        Print(d, CP(d, "=%N", " = %N"), f->u.fact);
    }
    Print(d, CP(d, ";", ";\n"));
    const Symbol *name = FunctionName(d, f);
    // Aliases are compared with what the name points at, not with this one version, and with the
    // name's own type, since a script function may differ there from an external one.
    if (name != nullptr) WriteAliases(d, name, name->type, name->obj);
}

void WritePhysical(SDumper *d, const VSchemaPhysical *ph) {
    Print(d, "physical ");
    // Schema and factory parameters are taken from decode, the half that is present in a read-only
    // physical too.
    WriteSchemaParams(d, &ph->decode);
    if (ph->no_hdr) Print(d, "__no_header ");
    Print(d, "%E %N%V", ph->td, ph->name, ph->version);
    if (ph->decode.fact.parms.len != 0 || ph->decode.fact.vararg)
        WriteParamList(d, ph->decode.fact, true, CP(d, "<", " < "), CP(d, ">", " >"));
    Print(d, CP(d, "{", "\n\t{\n"));
    ++d->indent;
    // A physical with both directions prints encode before decode. Each has its own body, and the
    // indent raised above applies to both.
    if (!ph->read_only) {
        Print(d, CP(d, "encode", "\tencode\n"));
        WriteScriptBody(d, &ph->encode);
    }
    Print(d, CP(d, "decode", "\tdecode\n"));
    WriteScriptBody(d, &ph->decode);
    --d->indent;
    Print(d, CP(d, "}", "\t}\n"));
}

// "= expr;", or the alternatives of a conditional one by one.
void WriteReadText(SDumper *d, const VSchemaExpr *e) {
    if (e == nullptr || e->kind != eCondExpr) {
        Print(d, CP(d, "=%E;", " = %E;\n"), e);
        return;
    }
    // Alternatives hang to the right: a|b|c is stored as a with (b with c). The loop writes each
    // left side and steps right, so all land on one level, with "=" before the first and "|"
    // before the others.
    ++d->indent;
    const char *lead = CP(d, "=%E", "\n\t= %E");
    while (e != nullptr && e->kind == eCondExpr) {
        auto *b = reinterpret_cast<const VSchemaBinExpr *>(e);
        Print(d, lead, b->left);
        lead = CP(d, "|%E", "\n\t| %E");
        e = b->right;
    }
    // What remains is the last alternative, which is not a conditional itself.
    Print(d, lead, e);
    --d->indent;
    Print(d, CP(d, ";", ";\n"));
}

void WriteColumn(SDumper *d, const VSchemaColumn *c) {
    const char *dflt = c->dflt ? "default " : "";
    const char *ro = c->read_only ? "readonly " : "";
    // Three shapes: a body in braces when there is a validate or limit part, a bare declaration
    // for a simple column, and "= expression" for the rest. ptype, when present, is written
    // instead of td in the first two.
    if (c->validate != nullptr || c->limit != nullptr) {
        if (c->ptype != nullptr)
            Print(d, CP(d, "%scolumn %E %N{", "\t%scolumn %E %N\n\t{\n"), dflt, c->ptype, c->name);
        else
            Print(d, CP(d, "%s%scolumn %T %N{", "\t%s%scolumn %T %N\n\t{\n"), dflt, ro, &c->td,
                  c->name);
        ++d->indent;
        // A simple column has no read text of its own to show, so its body holds only validate and
        // limit.
        if (!c->simple && c->read != nullptr) {
            Print(d, CP(d, "read", "\tread"));
            WriteReadText(d, c->read);
        }
        if (c->validate != nullptr) {
            Print(d, CP(d, "validate", "\tvalidate"));
            WriteReadText(d, c->validate);
        }
        if (c->limit != nullptr) Print(d, CP(d, "limit = %E;", "\tlimit = %E;\n"), c->limit);
        --d->indent;
        Print(d, CP(d, "}", "\t}\n"));
    } else if (c->simple) {
        if (c->ptype != nullptr)
            Print(d, CP(d, "column %E %N;", "\tcolumn %E %N;\n"), c->ptype, c->name);
        else
            Print(d, CP(d, "column %T %N;", "\tcolumn %T %N;\n"), &c->td, c->name);
    } else {
        Print(d, CP(d, "%s%scolumn %T %N = %E;", "\t%s%scolumn %T %N = %E;\n"), dflt, ro, &c->td,
              c->name, c->read);
    }
}

void WritePhysMember(SDumper *d, const VSchemaPhysMember *m) {
    Print(d, CP(d, "%s column ", "\t%s column "), m->stat ? "static" : "physical");
    // The type is written as an expression when one is kept, otherwise from the resolved type.
    if (m->type != nullptr)
        Print(d, "%E", m->type);
    else
        Print(d, "%T", &m->td);
    if (m->expr != nullptr)
        Print(d, CP(d, " %N=%E;", " %N = %E;\n"), m->name, m->expr);
    else
        Print(d, CP(d, " %N;", " %N;\n"), m->name);
}

// Writes the header with parents, then the untyped function, default limit, columns, productions
// and physical members. Null entries in the last three vectors are passed over, and so are members
// flagged implicit.
void WriteTable(SDumper *d, const VSchemaTable *t) {
    Print(d, CP(d, "table %N%V", "\ttable %N%V"), t->name, t->version);
    {
        // The "=" is the list's opening text, so a table without parents gets none.
        SepList list(d, CP(d, "=", " = "));
        for (uint32_t i = 0; i < t->parents.len; ++i) {
            const auto *p = At<VSchemaTable>(t->parents, i);
            list.Next();
            Print(d, "%N%V", p->name, p->version);
        }
    }
    Print(d, CP(d, "{", "\n\t{\n"));
    ++d->indent;
    if (t->untyped != nullptr)
        Print(d, CP(d, "__untyped=%N();", "\t__untyped = %N ();\n"), FunctionName(d, t->untyped));
    if (t->limit != nullptr)
        Print(d, CP(d, "column default limit=%E;", "\tcolumn default limit = %E;\n"), t->limit);
    for (uint32_t i = 0; i < t->col.len; ++i) {
        const auto *c = At<VSchemaColumn>(t->col, i);
        if (c != nullptr) WriteColumn(d, c);
    }
    for (uint32_t i = 0; i < t->prod.len; ++i) {
        const auto *pr = At<VSchemaProduction>(t->prod, i);
        if (pr != nullptr) WriteProduction(d, pr);
    }
    for (uint32_t i = 0; i < t->phys.len; ++i) {
        const auto *m = At<VSchemaPhysMember>(t->phys, i);
        if (m != nullptr && !m->implicit) WritePhysMember(d, m);
    }
    --d->indent;
    Print(d, CP(d, "}", "\t}\n"));
}

// The line layout is the same in both modes; only the blank before a version follows the mode.
// Members are written with the exact version they were bound to, so a member declared as "table t
// T" shows the version that was chosen. decl has no type of its own, and the member vector tells
// which cast applies.
void WriteDatabase(SDumper *d, const VSchemaDatabase *db) {
    Print(d, "\tdatabase %N%V", db->name, db->version);
    if (db->dad != nullptr) Print(d, "= %N", db->dad->name);
    Print(d, "\n\t{\n");
    ++d->indent;
    for (uint32_t i = 0; i < db->tbl.len; ++i) {
        const auto *m = At<VSchemaDbMember>(db->tbl, i);
        const auto *t = static_cast<const VSchemaTable *>(m->decl);
        Print(d, "\ttable %N%V %N;\n", t->name, t->version, m->name);
    }
    for (uint32_t i = 0; i < db->db.len; ++i) {
        const auto *m = At<VSchemaDbMember>(db->db, i);
        const auto *sub = static_cast<const VSchemaDatabase *>(m->decl);
        Print(d, "\tdatabase %N%V %N;\n", sub->name, sub->version, m->name);
    }
    --d->indent;
    Print(d, "\t}\n");
}

// Writes one kind of record in vector order. The loop ends on the first error, and null entries
// are skipped before their mark is read.
template <typename T>
void WriteAll(SDumper *d, const Vector &v, void (*write)(SDumper *, const T *)) {
    for (uint32_t i = 0; i < v.len && d->rc == 0; ++i) {
        const T *rec = At<T>(v, i);
        if (rec != nullptr && !Skip(d, rec->marked)) write(d, rec);
    }
}

void WriteSchema(SDumper *d, const VSchema *s) {
    // The root of the chain contributes just the version line, whatever the filter says. It is
    // visited first, so that line opens the text, even when a named object was not found.
    if (s->parent == nullptr) {
        Print(d, CP(d, "version 1;", "version 1;\n"));
        return;
    }
    const uint32_t kind = (d->mode & sdmKindMask) >> sdmKindShift;
    // Kinds are written in a fixed order, which puts tables before the databases that name them.
    // The filter selects either all kinds or exactly one.
    auto wants = [kind](uint32_t k) { return kind == sdmAll || kind == k; };
    if (wants(sdmDatatypes)) WriteAll(d, s->datatypes, WriteDatatype);
    if (wants(sdmTypesets)) WriteAll(d, s->typesets, WriteTypeset);
    if (wants(sdmFormats)) WriteAll(d, s->formats, WriteFormat);
    if (wants(sdmConstants)) WriteAll(d, s->constants, WriteConst);
    if (wants(sdmFunctions)) WriteAll(d, s->functions, WriteFunction);
    if (wants(sdmPhysicals)) WriteAll(d, s->physicals, WritePhysical);
    if (wants(sdmTables)) WriteAll(d, s->tables, WriteTable);
    if (wants(sdmDatabases)) WriteAll(d, s->databases, WriteDatabase);
}

// A caller's buffer as the target of a dump. used counts the text without the terminating zero,
// while size covers the whole buffer.
struct BufferSink {
    char *buffer;
    size_t size;
    size_t used;
};

// Flush callback for a fixed buffer. Each accepted chunk is followed by a zero, which the next
// chunk overwrites, so the buffer is a valid C string between calls. A refused chunk is not copied
// in part. size must be at least 1, or the subtraction would wrap around.
RC AppendToBuffer(void *data, const char *bytes, size_t count) {
    auto *b = static_cast<BufferSink *>(data);
    if (count >= b->size - 1 - b->used)
        return RC(rcWEX, rcSchema, rcWriting, rcBuffer, rcInsufficient);
    std::memcpy(b->buffer + b->used, bytes, count);
    b->used += count;
    b->buffer[b->used] = 0;
    return 0;
}

}  // namespace

// Writes the schema and its parents through flush, which may be called many times with pieces that
// end at arbitrary places. A flush result other than 0 ends the dump and is returned.
RC VSchemaDump(const VSchema *self, uint32_t mode, const char *decl, VSchemaDumpFlush flush,
               void *data) {
    if (self == nullptr) return RC(rcWEX, rcSchema, rcWriting, rcSelf, rcNull);
    if (flush == nullptr) return RC(rcWEX, rcSchema, rcWriting, rcFunction, rcNull);
    auto *d = static_cast<SDumper *>(MemAlloc(sizeof(SDumper)));
    if (d == nullptr) return RC(rcWEX, rcSchema, rcWriting, rcMemory, rcExhausted);
    d->schema = self;
    d->flush = flush;
    d->data = data;
    d->sep = nullptr;
    d->rc = 0;
    d->indent = 0;
    d->total = 0;
    // The dumper keeps only the bits it knows. Without a name the caller's marked-only bit stays
    // in force and uses the marks now in the records.
    d->mode = static_cast<uint16_t>(mode & (0xff | sdmMarkedOnly | sdmKindMask));
    if (decl != nullptr && decl[0] != 0) {
        // A name limits the output to marked records and drops the caller's kind bits. A null or
        // empty name means no restriction.
        d->mode = static_cast<uint16_t>((mode & 0xff) | sdmMarkedOnly);
        d->rc = MarkNamed(self, decl);
    }
    // The chain from the root down to this schema.
    uint32_t depth = 0;
    for (const VSchema *s = self; s != nullptr; s = s->parent) ++depth;
    // Parents link upward only, so each round counts steps from self. With three schemas the first
    // round goes up two steps to the root, the last goes up none and writes self.
    while (d->rc == 0 && depth-- > 0) {
        const VSchema *s = self;
        for (uint32_t i = 0; i < depth; ++i) s = s->parent;
        WriteSchema(d, s);
    }
    // Sends what is still below the flush mark. rc is read afterwards, because this last call can
    // fail as well.
    Flush(d);
    const RC rc = d->rc;
    MemFree(d);
    return rc;
}

// Writes one type declaration in compact form, such as "U8[4]", as a C string. The buffer is set
// to an empty string up front, and a bsize of 0 is refused because not even the zero would fit.
RC VSchemaDumpTypedecl(const VSchema *self, const VTypedecl *td, char *buffer, size_t bsize) {
    if (bsize == 0 || buffer == nullptr)
        return RC(rcWEX, rcSchema, rcWriting, rcBuffer, rcInsufficient);
    buffer[0] = 0;
    BufferSink sink = {buffer, bsize, 0};
    SDumper d;
    d.schema = self;
    d.flush = AppendToBuffer;
    d.data = &sink;
    d.sep = nullptr;
    d.rc = 0;
    d.indent = 0;
    d.mode = sdmCompact;
    d.total = 0;
    WriteTypedecl(&d, td);
    Flush(&d);
    // An earlier chunk may already have been stored when a later one fails, so the text is cut to
    // empty and no partial type name is returned.
    if (d.rc != 0) buffer[0] = 0;
    return d.rc;
}
