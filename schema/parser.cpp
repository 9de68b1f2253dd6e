/*
 * Parses schema text by recursive descent into a VSchema: SchemaParseStatements picks a parser by
 * the leading keyword, and the parsers here leave the current token just after their statement.
 * Tokens pass through up to two places of lookahead and are bound to symbols when SchemaNext makes
 * them current, under the scopes then pushed. A declaration first gets its symbol from
 * SchemaDeclareName and then its object in one of the schema's vectors; if that second step fails,
 * the symbol is dropped again. SchemaPushScopes must have stacked the scopes of the schema and its
 * parents before a token is looked up.
 */
#include "schema/parser.h"

#include <cstring>

#include "runtime/memory.h"

namespace {

constexpr RC kNoMemory = RC(rcWEX, rcSchema, rcParsing, rcMemory, rcExhausted);
// Often returned without a message; SchemaReport goes by this state to print what was expected at
// the current token.
constexpr RC kUnexpected = RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected);
// Not a failure by itself: callers of SchemaDeclareName take this state as a repeated declaration
// and decide whether to accept it.
constexpr RC kExists = RC(rcWEX, rcSchema, rcParsing, rcToken, rcExists);

bool LibLogOn(LogLevel level) {
    return LogLibWriterGet() != nullptr && level <= LogGetLevel();
}

// The text is copied because the next read may overwrite the source buffer while this token is
// still current or looked ahead. The slot's buffer grows when needed and is reused otherwise; a
// 5-byte token needs a cap of 6 for its NUL. raw_id keeps the scanner's id for later lookups, and
// origin keeps the source address so that SchemaJoinPeriodName can tell whether two tokens touch.
RC CopyToken(SchemaToken *slot, const Token &t) {
    if (slot->cap < t.str.size + 1u) {
        char *grown = static_cast<char *>(MemResize(slot->buf, t.str.size + 1u));
        // The slot still owns its old buffer here, and SchemaParserWhack frees it.
        if (grown == nullptr) return kNoMemory;
        slot->buf = grown;
        slot->cap = t.str.size + 1u;
    }
    if (t.str.size != 0) std::memcpy(slot->buf, t.str.addr, t.str.size);
    slot->buf[t.str.size] = '\0';
    slot->t = t;
    slot->t.sym = nullptr;
    slot->t.str.addr = slot->buf;
    slot->raw_id = t.id;
    slot->origin = t.str.addr;
    return 0;
}

RC ScanInto(SchemaParser *p, SchemaToken *slot) {
    Token t;
    if (TokenScan(TokenModeStandard, &p->src, &t) == nullptr) return kUnexpected;
    // The scanner takes a failed read for the end of the text; the text
    // is not complete then.
    if (p->read_rc != 0) return p->read_rc;
    return CopyToken(slot, t);
}

// Stands between the scanner and the caller's reader to remember a failure the scanner does not
// pass on. The first one is kept and stays set for the rest of the parse, so no later ScanInto
// succeeds either.
RC ReadThrough(void *data, TokenText *self, size_t keep) {
    auto *p = static_cast<SchemaParser *>(data);
    RC rc = p->user_read(p->user_data, self, keep);
    if (rc != 0 && p->read_rc == 0) p->read_rc = rc;
    return rc;
}

// Takes the scanner's own id and not the looked-up one, so a name already bound to a symbol still
// counts as a name.
bool IsNameToken(uint32_t raw) {
    return raw == tokIdent || raw == tokName;
}

// Unlinks and frees a symbol made for a declaration that then failed.
void DropSymbol(SchemaParser *p, Symbol *sym) {
    if (sym == nullptr) return;
    // The symbol is freed only once the table has let go of it, so no scope is left pointing at
    // freed memory.
    if (SymbolTableRemoveSymbol(&p->tbl, sym) == 0) SymbolWhack(&sym->n, nullptr);
}

RC SymbolFailure(SchemaParser *p, RC rc) {
    if (GetRCState(rc) == rcExhausted) rc = kNoMemory;
    return SchemaLocation(p, LogLevelInt, rc);
}

// Looks the current token up in the other namespaces of ns's name further
// out; on success the token carries the symbol and the namespace that holds
// it is returned.
const Symbol *FindInOuterNamespaces(SchemaParser *p, const Symbol *ns) {
    // The cursor of SymbolTableFindNext, carried from call to call so that the search goes on
    // where it stopped.
    uint32_t pos = 0;
    for (const Symbol *alt = SymbolTableFindNext(&p->tbl, ns, &pos); alt != nullptr;
         alt = SymbolTableFindNext(&p->tbl, ns, &pos)) {
        if (alt->type != tokNamespace) continue;
        auto *found = SymbolScopeFind(&alt->members, &p->cur.t.str);
        if (found != nullptr) {
            p->cur.t.sym = found;
            p->cur.t.id = found->type;
            return alt;
        }
    }
    return nullptr;
}

// The same for a name of several namespaces: a schema's own namespace of a
// name (made when it copied its parent's overloads) may hide the parent's
// namespace of that name and everything inside it, so the whole path of
// namespaces is looked for again, from each outer namespace of the path's
// first name. On success the token carries the symbol and chain holds the
// namespaces along the path that found it.
bool FindPathInOuterNamespaces(SchemaParser *p, Symbol *const *path, uint32_t depth,
                               Symbol **chain) {
    uint32_t pos = 0;
    for (const Symbol *alt = SymbolTableFindNext(&p->tbl, path[0], &pos); alt != nullptr;
         alt = SymbolTableFindNext(&p->tbl, path[0], &pos)) {
        if (alt->type != tokNamespace) continue;
        chain[0] = const_cast<Symbol *>(alt);
        uint32_t i = 1;
        for (; i < depth; ++i) {
            // For A:B:x the path is {A, B}: an outer A must hold a namespace B, and that B must
            // hold x. If either is missing, the next outer A is tried from the start.
            auto *next = SymbolScopeFind(&chain[i - 1]->members, &path[i]->name);
            if (next == nullptr || next->type != tokNamespace) break;
            chain[i] = next;
        }
        if (i < depth) continue;
        auto *found = SymbolScopeFind(&chain[depth - 1]->members, &p->cur.t.str);
        if (found != nullptr) {
            p->cur.t.sym = found;
            p->cur.t.id = found->type;
            return true;
        }
    }
    return false;
}

// What SymbolTableFind gives for a name the intrinsic scopes lack: the
// scopes above them, innermost first.
Symbol *FindAboveIntrinsic(const SymbolTable *tbl, const String *name) {
    // The intrinsic scopes lie at the bottom of the stack. With 5 scopes of which 2 are intrinsic,
    // indexes 4, 3 and 2 are searched in that order.
    for (uint32_t at = tbl->scopes.len; at > tbl->intrinsic; --at) {
        auto *scope = static_cast<const Tree *>(tbl->scopes.items[at - 1]);
        auto *sym = SymbolScopeFind(scope, name);
        if (sym != nullptr) return sym;
    }
    return nullptr;
}

}  // namespace

void SchemaDropSymbol(SchemaParser *p, Symbol *sym) {
    DropSymbol(p, sym);
}

// ---- set-up ----

RC SchemaPushScopes(SymbolTable *tbl, const VSchema *schema) {
    // The parent links run from the inside out but scopes must be pushed from the outside in, so
    // the chain is collected first. For child, parent and root, chain[0] is the child and chain[2]
    // the root; the table starts with the root's scope, and the child's goes on last, to be
    // searched first. The schema must not be null, and a chain of more than 64 is refused.
    const VSchema *chain[64];
    uint32_t depth = 0;
    for (const VSchema *s = schema; s != nullptr; s = s->parent) {
        if (depth == sizeof chain / sizeof chain[0])
            return RC(rcWEX, rcSchema, rcParsing, rcSchema, rcExcessive);
        chain[depth++] = s;
    }
    RC rc = SymbolTableInit(tbl, &chain[depth - 1]->scope);
    for (uint32_t i = depth - 1; i > 0 && rc == 0; --i)
        rc = SymbolTablePushScope(tbl, &chain[i - 1]->scope);
    // A failed push leaves no half-built table for the caller to clear.
    if (rc != 0) SymbolTableWhack(tbl);
    return rc;
}

RC SchemaParserInit(SchemaParser *p, VSchema *schema, const char *name, const char *text,
                    size_t bytes, TokenTextReadFn reader, void *data) {
    // Zeroed buffers and caps make the first CopyToken allocate, and a zero read_rc means no read
    // has failed.
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    if (bytes > UINT32_MAX) return RC(rcWEX, rcSchema, rcParsing, rcParam, rcExcessive);
    p->schema = schema;
    // Holds for a text that does not open with a version statement.
    p->version = kSchemaVersion1;
    RC rc = SchemaPushScopes(&p->tbl, schema);
    if (rc != 0) return rc;
    if (text != nullptr)
        StringInit(&p->txt.str, text, static_cast<uint32_t>(bytes), Utf8Count(text, bytes));
    else
        StringInit(&p->txt.str, "", 0, 0);
    StringInitCString(&p->txt.path, name);
    if (reader != nullptr) {
        p->user_read = reader;
        p->user_data = data;
        p->txt.read = ReadThrough;
        // The text now points back at the parser, and src.txt below points into it, so a parser
        // must stay at its address once it is set up.
        p->txt.data = p;
    }
    p->src.txt = &p->txt;
    p->src.str = p->txt.str;
    p->src.lineno = 1;
    p->cur.t.id = tokEnd;
    return 0;
}

// Gives back the symbol table and the three token buffers; the schema belongs to the caller and
// keeps what was declared. The caps are left as they were, so the parser must be set up again
// before it reads another token.
void SchemaParserWhack(SchemaParser *p) {
    SymbolTableWhack(&p->tbl);
    MemFree(p->cur.buf);
    MemFree(p->ahead[0].buf);
    MemFree(p->ahead[1].buf);
    p->cur.buf = p->ahead[0].buf = p->ahead[1].buf = nullptr;
}

// ---- tokens ----

void SchemaRelookup(SchemaParser *p, SchemaLookup lookup) {
    Token &t = p->cur.t;
    // Starting again from the scanner's id makes the result independent of an earlier lookup, so a
    // token can be looked up a second time in another way.
    t.id = p->cur.raw_id;
    t.sym = nullptr;
    if (lookup == kLookupNone) return;
    // A tokName takes part in the local and declaring lookups but not in the full one, where it
    // keeps its raw id.
    if (t.id != tokIdent && !(t.id == tokName && lookup != kLookupFull)) return;
    Symbol *sym = nullptr;
    switch (lookup) {
    case kLookupFull:
        // Keywords and intrinsic types are never declared again in any
        // scope, so the intrinsic scope may answer first; most names of
        // a text are these.
        sym = SymbolTableFindIntrinsic(&p->tbl, &t.str);
        if (sym == nullptr) sym = FindAboveIntrinsic(&p->tbl, &t.str);
        break;
    case kLookupLocal:
        // SchemaReadName asks for this right after pushing a namespace, to find the next part
        // among its members.
        sym = SymbolTableFindLocal(&p->tbl, &t.str);
        break;
    case kLookupDeclare:
        // Names from the scopes in between stay unseen, so a declaration may hide them, while
        // keywords and intrinsic types are still recognised.
        sym = SymbolTableFindLocal(&p->tbl, &t.str);
        if (sym == nullptr) sym = SymbolTableFindIntrinsic(&p->tbl, &t.str);
        break;
    case kLookupNone:
        break;
    }
    // When nothing is found, the raw id and a null symbol stay, which SchemaDeclareName takes as
    // the mark of a new name.
    if (sym != nullptr) {
        t.sym = sym;
        t.id = sym->type;
    }
}

RC SchemaNext(SchemaParser *p, SchemaLookup lookup) {
    if (p->nahead != 0) {
        // The three slots rotate so that no buffer is lost. With a current and b, c ahead, b
        // becomes current, c moves to ahead[0], and a's slot goes to ahead[1], where its text is
        // stale but its buffer will be reused.
        SchemaToken spare = p->cur;
        p->cur = p->ahead[0];
        p->ahead[0] = p->ahead[1];
        p->ahead[1] = spare;
        --p->nahead;
    } else {
        RC rc = ScanInto(p, &p->cur);
        if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
    }
    // Lookahead tokens are looked up only now, because a namespace may have been pushed or popped
    // since they were scanned.
    SchemaRelookup(p, lookup);
    return 0;
}

RC SchemaPeek(SchemaParser *p, uint32_t at, const Token **tok) {
    *tok = nullptr;
    // Two tokens are enough to tell "name : name" from a plain name, the longest lookahead needed
    // by SchemaDeclareName.
    if (at >= 2) return RC(rcWEX, rcSchema, rcParsing, rcParam, rcExcessive);
    // Scans just what is missing. A peeked token carries no symbol, so a keyword still shows its
    // raw id, and the pointer handed out holds good until the next SchemaNext moves the slots.
    while (p->nahead <= at) {
        RC rc = ScanInto(p, &p->ahead[p->nahead]);
        if (rc != 0) return SchemaLocation(p, LogLevelInt, rc);
        ++p->nahead;
    }
    *tok = &p->ahead[at].t;
    return 0;
}

// Turns a period and the name right behind it into one identifier such as ".x", and returns false
// with the current token unchanged if they do not form one.
bool SchemaJoinPeriodName(SchemaParser *p) {
    const Token *next;
    if (!SchemaIs(p, tokPeriod) || SchemaPeek(p, 0, &next) != 0) return false;
    const SchemaToken &name = p->ahead[0];
    // The name must start one byte after the period, so ". x" is not joined. The addresses can be
    // compared only if both tokens came from the same chunk, which VSchemaMetaNodeReader provides
    // for by moving a cut member name whole into the next one.
    if (name.raw_id != tokIdent || name.origin != p->cur.origin + 1) return false;
    SchemaToken joined = {};
    Token t = name.t;
    uint32_t size = name.t.str.size + 1;
    joined.buf = static_cast<char *>(MemAlloc(size + 1));
    if (joined.buf == nullptr) return false;
    joined.buf[0] = '.';
    // The extra byte is the NUL that CopyToken put there; for "x" the joined text has size 2 in a
    // buffer of 3.
    std::memcpy(joined.buf + 1, name.t.str.addr, name.t.str.size + 1);
    // The joined text replaces the period; the name token is dropped.
    MemFree(p->cur.buf);
    p->cur.buf = joined.buf;
    p->cur.cap = size + 1;
    StringInit(&p->cur.t.str, p->cur.buf, size, name.t.str.len + 1);
    p->cur.t.id = p->cur.raw_id = tokIdent;
    p->cur.t.lineno = t.lineno;
    // Swapping the slots instead of overwriting one keeps both lookahead buffers owned and
    // reusable.
    SchemaToken spare = p->ahead[0];
    p->ahead[0] = p->ahead[1];
    p->ahead[1] = spare;
    --p->nahead;
    SchemaRelookup(p, kLookupFull);
    return true;
}

// ---- messages ----

RC SchemaExpected(SchemaParser *p, LogLevel level, const char *expected) {
    // One error is logged per parse: as it travels up, callers may report it again, and those
    // messages are dropped here. The error code is still returned, and warnings are not held back.
    if (level <= LogLevelErr) {
        if (p->reported) return kUnexpected;
        p->reported = true;
    }
    if (LibLogOn(level))
        LogLibArgs(level, "$(file):$(lineno): expected '$(expected)' but found '$(found)'",
                   "file=%.*s,lineno=%u,expected=%s,found=%.*s", static_cast<int>(p->txt.path.size),
                   p->txt.path.addr, p->cur.t.lineno, expected, static_cast<int>(p->cur.t.str.size),
                   p->cur.t.str.addr);
    return kUnexpected;
}

// Hands rc back unchanged so that callers can log and return in one statement. Shares the reported
// flag with SchemaExpected, so whichever comes first is the one logged.
RC SchemaLocation(SchemaParser *p, LogLevel level, RC rc) {
    if (level <= LogLevelErr) {
        if (p->reported) return rc;
        p->reported = true;
    }
    if (LibLogOn(level))
        LogLibRcArgs(level, rc, "$(file):$(lineno)", "file=%.*s,lineno=%u",
                     static_cast<int>(p->txt.path.size), p->txt.path.addr, p->cur.t.lineno);
    return rc;
}

// Chooses the message by the state of rc: an unexpected token gets the "expected" text, other
// failures just their place and code.
RC SchemaReport(SchemaParser *p, RC rc, const char *expected) {
    if (GetRCState(rc) == rcUnexpected)
        SchemaExpected(p, LogLevelErr, expected);
    else
        SchemaLocation(p, LogLevelErr, rc);
    return rc;
}

RC SchemaExpect(SchemaParser *p, uint32_t id, const char *expected, bool required) {
    if (SchemaIs(p, id)) return SchemaNext(p);
    if (required) return SchemaExpected(p, LogLevelErr, expected);
    // An optional token that is missing costs a warning; the current token is not consumed and
    // parsing goes on with it.
    SchemaExpected(p, LogLevelWarn, expected);
    return 0;
}

void SchemaLogTdb(const char *what) {
    if (LibLogOn(LogLevelWarn)) LogLibArgs(LogLevelWarn, "TDB: $(msg)", "msg=%s", what);
}

// ---- names ----

RC SchemaReadName(SchemaParser *p) {
    // Resolves a plain or qualified name and leaves its last part current with the symbol set, so
    // callers must take the symbol before SchemaNext. For A:B:C, A is pushed, B is found in it and
    // pushed, C is found in B, and both are popped again.
    if (!SchemaIs(p, tokNamespace)) return p->cur.t.sym != nullptr ? 0 : kUnexpected;
    uint32_t pushed = 0;
    Symbol *path[kMaxNamespaceDepth];
    RC rc = 0;
    while (rc == 0 && SchemaIs(p, tokNamespace)) {
        // Saved first, since reading the colon replaces the current token.
        Symbol *ns = p->cur.t.sym;
        rc = SchemaNext(p, kLookupNone);
        if (rc != 0) break;
        if (!SchemaIs(p, tokColon)) {
            rc = RC(rcWEX, rcSchema, rcParsing, rcToken, rcIncomplete);
            break;
        }
        if (pushed == kMaxNamespaceDepth) {
            rc = RC(rcWEX, rcSchema, rcParsing, rcName, rcExcessive);
            break;
        }
        rc = SymbolTablePushNamespace(&p->tbl, ns);
        if (rc != 0) break;
        path[pushed++] = ns;
        rc = SchemaNext(p, kLookupLocal);
        if (rc != 0) break;
        if (p->cur.t.sym != nullptr) continue;
        if (!IsNameToken(p->cur.raw_id)) {
            rc = RC(rcWEX, rcSchema, rcParsing, rcToken, rcIncomplete);
            break;
        }
        // Namespaces of the same name further out may hold the part.
        const Symbol *alt = FindInOuterNamespaces(p, ns);
        if (alt != nullptr) {
            SymbolTablePopNamespace(&p->tbl);
            rc = SymbolTablePushNamespace(&p->tbl, const_cast<Symbol *>(alt));
            // The old namespace is already popped, so the count must drop with it or the loop at
            // the end would pop one too many.
            if (rc != 0)
                --pushed;
            else
                path[pushed - 1] = const_cast<Symbol *>(alt);
        } else if (pushed > 1) {
            Symbol *chain[kMaxNamespaceDepth];
            // Tried only for two or more namespaces; with one, FindInOuterNamespaces has just
            // searched the same places.
            if (FindPathInOuterNamespaces(p, path, pushed, chain)) {
                const uint32_t depth = pushed;
                // The whole path is replaced, so the old namespaces come off first. pushed then
                // counts the new ones as they go on and stays right if a push fails.
                while (pushed > 0) {
                    SymbolTablePopNamespace(&p->tbl);
                    --pushed;
                }
                for (uint32_t i = 0; rc == 0 && i < depth; ++i) {
                    rc = SymbolTablePushNamespace(&p->tbl, chain[i]);
                    if (rc == 0) path[pushed++] = chain[i];
                }
            }
        }
        if (rc == 0 && p->cur.t.sym == nullptr)
            rc = RC(rcWEX, rcSchema, rcParsing, rcToken, rcIncomplete);
    }
    while (pushed-- > 0) SymbolTablePopNamespace(&p->tbl);
    return rc;
}

// Creates a symbol for the current, possibly qualified name in this schema. If the name is already
// declared with the same kind, returns an rcExists error with *sym null and the existing symbol in
// the current token. The last part of the name stays current in both cases, and the namespaces
// pushed on the way are popped on every return.
RC SchemaDeclareName(SchemaParser *p, uint32_t kind, const void *obj, Symbol **sym) {
    *sym = nullptr;
    uint32_t pushed = 0;
    RC rc = 0;
    for (;;) {
        // A tokName may be declared inside a namespace but not as the first part of a name.
        const bool fresh = p->cur.t.sym == nullptr &&
                           (p->cur.raw_id == tokIdent || (pushed != 0 && p->cur.raw_id == tokName));
        if (fresh) {
            const Token *colon, *part;
            rc = SchemaPeek(p, 0, &colon);
            if (rc == 0 && colon->id == tokColon) rc = SchemaPeek(p, 1, &part);
            if (rc != 0) break;
            // The name becomes a namespace only if a colon and another name follow; otherwise it
            // is what is being declared, and the colon is left for the caller.
            if (colon->id == tokColon && IsNameToken(part->id)) {
                if (pushed >= kMaxNamespaceDepth) {
                    rc = SchemaLocation(p, LogLevelErr,
                                        RC(rcWEX, rcSchema, rcParsing, rcName, rcExcessive));
                    break;
                }
                Symbol *ns;
                rc = SymbolTableCreateNamespace(&p->tbl, &ns, &p->cur.t.str);
                if (rc == 0) rc = SymbolTablePushNamespace(&p->tbl, ns);
                if (rc != 0) {
                    rc = SymbolFailure(p, rc);
                    break;
                }
                ++pushed;
                // Steps over the colon to the next part. The namespace was just made, so there is
                // nothing in it to look up.
                rc = SchemaNext(p, kLookupNone);
                if (rc == 0) rc = SchemaNext(p, kLookupNone);
                if (rc != 0) break;
                continue;
            }
            rc = SymbolTableCreateSymbol(&p->tbl, sym, &p->cur.t.str, kind, obj);
            if (rc != 0) rc = SymbolFailure(p, rc);
            break;
        }
        if (SchemaIs(p, tokNamespace)) {
            Symbol *outer = p->cur.t.sym;
            rc = SchemaNext(p, kLookupNone);
            if (rc != 0) break;
            if (!SchemaIs(p, tokColon)) {
                rc = SchemaExpected(p, LogLevelErr, ":");
                break;
            }
            if (pushed >= kMaxNamespaceDepth) {
                rc = SchemaLocation(p, LogLevelErr,
                                    RC(rcWEX, rcSchema, rcParsing, rcName, rcExcessive));
                break;
            }
            // Declarations land in this schema's own namespace of that
            // name, never in one that belongs to a parent schema.
            Symbol *own;
            rc = SymbolTableCreateNamespace(&p->tbl, &own, &outer->name);
            if (rc == 0) rc = SymbolTablePushNamespace(&p->tbl, own);
            if (rc != 0) {
                rc = SymbolFailure(p, rc);
                break;
            }
            ++pushed;
            rc = SchemaNext(p, kLookupLocal);
            if (rc != 0) break;
            // If a parent schema already has the part, the token takes that symbol, and the next
            // round goes down into it or finds it declared. Without this, the parent's name would
            // be declared a second time.
            if (p->cur.t.sym == nullptr && IsNameToken(p->cur.raw_id))
                FindInOuterNamespaces(p, own);
            continue;
        }
        // Repeating a typedef name in a typedef gives kExists; using the name of a function there
        // gives kUnexpected.
        rc = p->cur.t.sym != nullptr && p->cur.t.sym->type == kind ? kExists : kUnexpected;
        break;
    }
    while (pushed-- > 0) SymbolTablePopNamespace(&p->tbl);
    return rc;
}

// ---- types ----

RC SchemaReadDim(SchemaParser *p, uint32_t *dim) {
    *dim = 0;
    // Entered on '[' and left after ']'. A number is converted directly and must be followed by
    // the bracket; anything else is parsed as a constant expression and evaluated at once, and its
    // tree is released whether or not that works.
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (SchemaIs(p, tokDecimal) || SchemaIs(p, tokHex) || SchemaIs(p, tokOctal)) {
        rc = TokenToU32(&p->cur.t, dim);
        if (rc != 0) return SchemaLocation(p, LogLevelErr, rc);
        rc = SchemaNext(p);
    } else {
        VSchemaExpr *expr;
        rc = SchemaConstExpr(p, &expr);
        if (rc != 0) return rc;
        rc = VSchemaExprEvalU32(p->schema, expr, dim);
        VSchemaExprRelease(expr);
        if (rc != 0) return SchemaLocation(p, LogLevelErr, rc);
    }
    if (rc != 0) return rc;
    return SchemaExpect(p, tokRightBracket, "]");
}

namespace {

// The type id of the current name when it is one of the accepted kinds.
RC TypeIdOf(SchemaParser *p, bool typesets, uint32_t *id) {
    RC rc = SchemaReadName(p);
    // Failures of other kinds, such as a name missing from its namespace, are turned into
    // rcUnexpected so that SchemaReport says which type was expected.
    if (rc != 0) return GetRCState(rc) == rcUnexpected ? rc : kUnexpected;
    const Symbol *sym = p->cur.t.sym;
    switch (sym->type) {
    case symDatatype:
        *id = static_cast<const VSchemaDatatype *>(sym->obj)->id;
        return 0;
    case symSchemaType:
        *id = static_cast<const VSchemaIndirect *>(sym->obj)->id;
        return 0;
    case symTypeset:
        // Where a single type is needed, a typeset falls through to kUnexpected.
        if (!typesets) break;
        *id = static_cast<const VSchemaTypeset *>(sym->obj)->id;
        return 0;
    default:
        break;
    }
    return kUnexpected;
}

RC ReadOptionalDim(SchemaParser *p, uint32_t *dim) {
    *dim = 1;
    // Without a bracket the dim is 1, so U8 and U8[1] read the same.
    return SchemaIs(p, tokLeftBracket) ? SchemaReadDim(p, dim) : 0;
}

}  // namespace

RC SchemaReadTypename(SchemaParser *p, uint32_t *type_id) {
    *type_id = 0;
    RC rc = TypeIdOf(p, false, type_id);
    return rc != 0 ? rc : SchemaNext(p);
}

RC SchemaReadTypedecl(SchemaParser *p, VTypedecl *td) {
    *td = VTypedecl{0, 0};
    RC rc = SchemaReadTypename(p, &td->type_id);
    return rc != 0 ? rc : ReadOptionalDim(p, &td->dim);
}

RC SchemaReadTypeOrTypeset(SchemaParser *p, VTypedecl *td) {
    *td = VTypedecl{0, 0};
    RC rc = TypeIdOf(p, true, &td->type_id);
    if (rc == 0) rc = SchemaNext(p);
    return rc != 0 ? rc : ReadOptionalDim(p, &td->dim);
}

RC SchemaReadFmtdecl(SchemaParser *p, VFormatdecl *fd) {
    *fd = VFormatdecl{};
    // Resolving the qualified name first lets the test below see whether it ends in a format. If
    // it does not, the type reader goes on from the resolved last part, which SchemaReadName
    // accepts as it is.
    if (SchemaIs(p, tokNamespace)) {
        RC rc = SchemaReadName(p);
        if (rc != 0) return GetRCState(rc) == rcUnexpected ? rc : kUnexpected;
    }
    if (SchemaIs(p, symFormat)) {
        fd->fmt = static_cast<const VSchemaFormat *>(p->cur.t.sym->obj)->id;
        RC rc = SchemaNext(p);
        // A format may stand alone, and td then keeps its initial value; in "F/U8[2]" the type
        // after the slash fills it.
        if (rc != 0 || !SchemaIs(p, tokSlash)) return rc;
        rc = SchemaNext(p);
        if (rc != 0) return rc;
    }
    return SchemaReadTypeOrTypeset(p, &fd->td);
}

// ---- declarations ----

namespace {

RC ParseAlias(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc == 0) rc = SchemaReadName(p);
    if (rc != 0) return SchemaReport(p, rc, "fully qualified name");
    // Taken before SchemaNext, which replaces the token that carries it.
    const Symbol *target = p->cur.t.sym;
    rc = SchemaNext(p);
    if (rc != 0) return rc;
    Symbol *sym;
    // The new symbol gets the target's type and object, so later lookups treat the alias just like
    // the target.
    rc = SchemaDeclareName(p, target->type, target->obj, &sym);
    if (rc == 0) {
        rc = VectorAppend(&p->schema->aliases, nullptr, sym);
        if (rc != 0) {
            // An alias that could not be recorded in the schema must not stay visible in its
            // scope.
            DropSymbol(p, sym);
            return SymbolFailure(p, rc);
        }
    } else if (GetRCState(rc) != rcExists) {
        return SchemaReport(p, rc, "fully qualified name");
    }
    rc = SchemaNext(p);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

RC ParseConst(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    VTypedecl td;
    rc = SchemaReadTypedecl(p, &td);
    if (rc != 0) return rc;
    // Made before the name is declared, because the symbol is given the object's address.
    auto *c = static_cast<VSchemaConst *>(MemAllocZero(1, sizeof(VSchemaConst)));
    if (c == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    c->td = td;
    Symbol *sym;
    rc = SchemaDeclareName(p, symConst, c, &sym);
    // A repeated constant is still parsed to its semicolon so that the next statement starts in
    // the right place; its value is then thrown away below.
    const bool exists = GetRCState(rc) == rcExists;
    if (rc != 0 && !exists) {
        MemFree(c);
        return rc;
    }
    VSchemaExpr *expr = nullptr;
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokAssign, "=");
    if (rc == 0) rc = SchemaConstExpr(p, &expr);
    if (rc == 0) rc = SchemaExpect(p, tokSemicolon, ";");
    if (rc == 0 && !exists) {
        c->name = sym;
        c->value = expr;
        rc = VectorAppend(&p->schema->constants, &c->id, c);
        // From here on the schema's constants hold c and its expression, so neither may be freed
        // here.
        if (rc == 0) return 0;
        rc = SymbolFailure(p, rc);
    }
    // The first definition stays; a failed one goes entirely.
    VSchemaExprRelease(expr);
    // The symbol goes before c, which it still points to.
    if (!exists) DropSymbol(p, sym);
    MemFree(c);
    return rc;
}

RC ParseInclude(SchemaParser *p);

RC ParseTypedef(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    uint32_t base_id;
    rc = SchemaReadTypename(p, &base_id);
    // Type ids from kVTypesetIdStart up stand for typesets, which cannot be the base of a
    // datatype.
    if (rc == 0 && base_id >= kVTypesetIdStart) rc = kUnexpected;
    if (rc != 0) return SchemaReport(p, rc, "type name");
    if (base_id == 0)
        return SchemaReport(p, RC(rcWEX, rcSchema, rcParsing, rcType, rcIncorrect),
                            "illegal base type");
    const VSchemaDatatype *base = VSchemaFindDatatype(p->schema, base_id);
    if (base == nullptr)
        return SchemaLocation(p, LogLevelErr, RC(rcWEX, rcSchema, rcParsing, rcType, rcNotFound));
    // One base serves the whole list: "typedef U8 a, b[2];" declares two types on U8. If a later
    // name fails, the earlier ones stay declared.
    for (;;) {
        Symbol *sym;
        // The symbol starts without an object; it gets one after the type has been appended to the
        // schema.
        rc = SchemaDeclareName(p, symDatatype, nullptr, &sym);
        const VSchemaDatatype *existing = nullptr;
        if (GetRCState(rc) == rcExists)
            existing = static_cast<const VSchemaDatatype *>(p->cur.t.sym->obj);
        else if (rc != 0)
            return SchemaReport(p, rc, "fully qualified name");
        uint32_t dim = 1;
        rc = SchemaNext(p);
        if (rc == 0 && SchemaIs(p, tokLeftBracket)) {
            rc = SchemaReadDim(p, &dim);
            if (rc != 0) SchemaReport(p, rc, "vector dimension");
            // A type of no elements has no size to store.
            if (rc == 0 && dim == 0) rc = SchemaExpected(p, LogLevelErr, "vector dimension");
        }
        // Repeating a typedef is accepted if base and dim agree: after "typedef U8 a[2];" the same
        // text passes, while a[3] is an error.
        if (rc == 0 && existing != nullptr && (existing->super != base || existing->dim != dim))
            rc = SchemaLocation(p, LogLevelErr, kExists);
        if (rc == 0 && existing == nullptr) {
            // Computed in 64 bits so that the check can see an overflow: a base size of 8 with dim
            // 536870912 gives 4294967296, one more than UINT32_MAX.
            const uint64_t size = static_cast<uint64_t>(dim) * base->size;
            if (size > UINT32_MAX)
                rc = SchemaLocation(p, LogLevelErr,
                                    RC(rcWEX, rcSchema, rcParsing, rcRange, rcExcessive));
            auto *dt =
                rc == 0 ? static_cast<VSchemaDatatype *>(MemAllocZero(1, sizeof(VSchemaDatatype)))
                        : nullptr;
            if (rc == 0 && dt == nullptr) rc = SchemaLocation(p, LogLevelInt, kNoMemory);
            if (rc == 0) {
                *dt = VSchemaDatatype{
                    sym,          base, base->byte_swap, 0, dim, static_cast<uint32_t>(size),
                    base->domain, 0};
                rc = VectorAppend(&p->schema->datatypes, &dt->id, dt);
                if (rc == 0)
                    sym->obj = dt;
                else {
                    MemFree(dt);
                    rc = SymbolFailure(p, rc);
                }
            }
        }
        if (rc != 0) {
            // An existing type keeps its symbol; only one made in this round is taken back.
            if (existing == nullptr) DropSymbol(p, sym);
            return rc;
        }
        if (!SchemaIs(p, tokComma)) break;
        rc = SchemaNext(p);
        if (rc != 0) return rc;
    }
    return SchemaExpect(p, tokSemicolon, ";");
}

// Takes over sym: it is dropped if the format cannot be made or appended. Once appended, the
// format belongs to the schema, and a missing semicolon does not undo it.
RC MakeFormat(SchemaParser *p, Symbol *sym, const VSchemaFormat *super) {
    auto *fmt = static_cast<VSchemaFormat *>(MemAllocZero(1, sizeof(VSchemaFormat)));
    RC rc = fmt == nullptr ? kNoMemory : VectorAppend(&p->schema->formats, &fmt->id, fmt);
    if (rc != 0) {
        MemFree(fmt);
        DropSymbol(p, sym);
        return SymbolFailure(p, rc);
    }
    fmt->name = sym;
    fmt->super = super;
    sym->obj = fmt;
    rc = SchemaNext(p);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

// Reads "fmtdef a;" and "fmtdef super a;". Whether the first name is already a format decides: a
// new one is declared without a super, a known one becomes the super of the name after it.
RC ParseFmtdef(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    Symbol *sym;
    rc = SchemaDeclareName(p, symFormat, nullptr, &sym);
    if (rc == 0) return MakeFormat(p, sym, nullptr);
    if (GetRCState(rc) != rcExists) return SchemaReport(p, rc, "fully qualified name");
    const auto *super = static_cast<const VSchemaFormat *>(p->cur.t.sym->obj);
    rc = SchemaNext(p);
    if (rc != 0) return rc;
    // No name follows, so the statement just repeats a known format and must end here.
    if (!SchemaIsNewIdent(p) && p->cur.t.sym == nullptr)
        return SchemaExpect(p, tokSemicolon, "fully qualified name or ;");
    rc = SchemaDeclareName(p, symFormat, nullptr, &sym);
    if (rc == 0) return MakeFormat(p, sym, super);
    if (GetRCState(rc) != rcExists) return SchemaReport(p, rc, "fully qualified name");
    rc = SchemaNext(p);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, "fully qualified name or ;");
}

// Members kept ordered by type id, then dim, without duplicates.
struct Members {
    VTypedecl *td = nullptr;
    uint32_t count = 0;
    uint32_t cap = 0;
    ~Members() { MemFree(td); }
    // To add {5,2} to {3,1}, {5,1}, {5,4}, the search ends at index 2, and {5,4} moves up by one.
    // A member already present counts as success, even when the set is full.
    RC Add(VTypedecl m) {
        // Binary search: hostile text may name a large typeset many times.
        uint32_t at = 0, hi = count;
        while (at < hi) {
            uint32_t mid = at + (hi - at) / 2;
            if (td[mid].type_id < m.type_id ||
                (td[mid].type_id == m.type_id && td[mid].dim < m.dim))
                at = mid + 1;
            else
                hi = mid;
        }
        if (at < count && td[at].type_id == m.type_id && td[at].dim == m.dim) return 0;
        // VSchemaTypeset stores its count in 16 bits.
        if (count == UINT16_MAX) return RC(rcWEX, rcSchema, rcParsing, rcType, rcExcessive);
        if (count == cap) {
            uint32_t grown = cap == 0 ? 8 : cap * 2;
            auto *more = static_cast<VTypedecl *>(MemResize(td, grown * sizeof(VTypedecl)));
            if (more == nullptr) return kNoMemory;
            // Set only after the resize worked, so the destructor still frees the old array if it
            // did not.
            td = more;
            cap = grown;
        }
        std::memmove(td + at + 1, td + at, (count - at) * sizeof(VTypedecl));
        td[at] = m;
        ++count;
        return 0;
    }
};

RC ReadTypesetMember(SchemaParser *p, Members *members) {
    RC rc = SchemaReadName(p);
    // The code is replaced so that SchemaReport names what may stand here, whatever made the
    // lookup fail.
    if (rc != 0) return SchemaReport(p, kUnexpected, "type name, format name or typeset name");
    const Symbol *sym = p->cur.t.sym;
    const VSchemaTypeset *ts = nullptr;
    VTypedecl td{0, 1};
    switch (sym->type) {
    case symDatatype:
        td.type_id = static_cast<const VSchemaDatatype *>(sym->obj)->id;
        break;
    case symSchemaType:
        td.type_id = static_cast<const VSchemaIndirect *>(sym->obj)->id;
        break;
    case symTypeset:
        ts = static_cast<const VSchemaTypeset *>(sym->obj);
        break;
    default:
        return SchemaExpected(p, LogLevelErr, "type name, format name or typeset name");
    }
    rc = SchemaNext(p);
    if (rc == 0) rc = ReadOptionalDim(p, &td.dim);
    if (rc != 0) return rc;
    if (ts == nullptr) rc = members->Add(td);
    // A typeset is flattened: its members are added one by one with their own dims, and those
    // already present are skipped.
    for (uint32_t i = 0; ts != nullptr && i < ts->count && rc == 0; ++i)
        rc = members->Add(ts->td[i]);
    return rc != 0
               ? SchemaLocation(p, GetRCState(rc) == rcExhausted ? LogLevelInt : LogLevelErr, rc)
               : 0;
}

RC ParseTypeset(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    Symbol *sym;
    rc = SchemaDeclareName(p, symTypeset, nullptr, &sym);
    const VSchemaTypeset *existing = nullptr;
    if (GetRCState(rc) == rcExists)
        existing = static_cast<const VSchemaTypeset *>(p->cur.t.sym->obj);
    else if (rc != 0)
        return SchemaReport(p, rc, "fully qualified name");
    Members members;
    rc = SchemaNext(p);
    if (rc == 0) rc = SchemaExpect(p, tokLeftBrace, "{");
    while (rc == 0) {
        rc = ReadTypesetMember(p, &members);
        if (rc != 0 || !SchemaIs(p, tokComma)) break;
        rc = SchemaNext(p);
    }
    if (rc == 0) rc = SchemaExpect(p, tokRightBrace, "}");
    if (rc == 0 && existing != nullptr) {
        // Both lists are sorted and free of duplicates, so comparing them in step is enough; {U8,
        // U16} and {U16, U8} count as the same typeset.
        bool same = existing->count == members.count;
        for (uint32_t i = 0; same && i < members.count; ++i)
            same = existing->td[i].type_id == members.td[i].type_id &&
                   existing->td[i].dim == members.td[i].dim;
        if (!same) rc = SchemaLocation(p, LogLevelErr, kExists);
    } else if (rc == 0) {
        // The struct already has room for one member, so 3 members need space for 2 more.
        size_t bytes = sizeof(VSchemaTypeset) +
                       (members.count > 0 ? members.count - 1 : 0) * sizeof(VTypedecl);
        auto *ts = static_cast<VSchemaTypeset *>(MemAllocZero(1, bytes));
        rc = ts == nullptr ? kNoMemory : VectorAppend(&p->schema->typesets, &ts->id, ts);
        if (rc == 0) {
            ts->name = sym;
            ts->count = static_cast<uint16_t>(members.count);
            if (members.count != 0)
                std::memcpy(ts->td, members.td, members.count * sizeof(VTypedecl));
            sym->obj = ts;
        } else {
            MemFree(ts);
            rc = SymbolFailure(p, rc);
        }
    }
    if (rc != 0) {
        if (existing == nullptr) DropSymbol(p, sym);
        return rc;
    }
    // The closing semicolon is optional here; leaving it out gives a warning.
    return SchemaExpect(p, tokSemicolon, ";", false);
}

RC ParseFileF(VSchema *schema, uint32_t depth, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RC rc = SchemaParseFileAt(schema, depth, fmt, args);
    va_end(args);
    return rc;
}

RC ParseInclude(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (!SchemaIs(p, tokString)) return SchemaExpected(p, LogLevelErr, "file path");
    const String &q = p->cur.t.str;
    // Drops the quotes at both ends: a token of 6 bytes gives a path of 4.
    char *path = TextDupN(q.addr + 1, q.size - 2);
    if (path == nullptr) return SchemaLocation(p, LogLevelInt, kNoMemory);
    // The file is parsed into this same schema before the rest of this text is read. The path goes
    // through "%s" so that a '%' in it is not taken as a format.
    rc = ParseFileF(p->schema, p->include_depth, "%s", path);
    MemFree(path);
    if (rc != 0) return SchemaLocation(p, LogLevelErr, rc);
    rc = SchemaNext(p);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

RC ParseVersion(SchemaParser *p) {
    RC rc = SchemaNext(p);
    if (rc != 0) return rc;
    if (SchemaIs(p, tokVersion)) return SchemaExpected(p, LogLevelErr, "maj.min version");
    uint32_t version;
    rc = TokenToVersion(&p->cur.t, &version);
    if (rc != 0) {
        SchemaExpected(p, LogLevelErr, "version spec");
        return rc;
    }
    p->version = version;
    // A version below 1 switches on the older rules. The "version 0;" that VSchemaMetaNodeReader
    // can put before a stored text leads here.
    if (version < kSchemaVersion1)
        p->flags = kCompatUntypedFormals | kCompatFactoryInParens | kCompatFunctionIsExtern;
    rc = SchemaNext(p);
    return rc != 0 ? rc : SchemaExpect(p, tokSemicolon, ";");
}

}  // namespace

RC SchemaParseStatements(SchemaParser *p) {
    RC rc = SchemaNext(p);
    // A version is accepted only as the first statement; further on it falls to the default case
    // and is an error.
    if (rc == 0 && SchemaIs(p, kw_version)) rc = ParseVersion(p);
    while (rc == 0 && !SchemaIs(p, tokEnd)) {
        switch (SchemaTokId(p)) {
        case tokSemicolon:
            rc = SchemaNext(p);
            break;
        case kw_alias:
            rc = ParseAlias(p);
            break;
        case kw_const:
            rc = ParseConst(p);
            break;
        case kw_fmtdef:
            rc = ParseFmtdef(p);
            break;
        case kw_include:
            rc = ParseInclude(p);
            break;
        case kw_typedef:
            rc = ParseTypedef(p);
            break;
        case kw_typeset:
            rc = ParseTypeset(p);
            break;
        case kw_function:
            rc = SchemaNext(p);
            if (rc == 0)
                rc = SchemaParseFunction(
                    p, (p->flags & kCompatFunctionIsExtern) != 0 ? uint32_t{symFunction} : 0u,
                    false);
            break;
        case kw_extern:
        case kw_validate: {
            // Noted before SchemaNext replaces the keyword.
            const bool validate = SchemaIs(p, kw_validate);
            rc = SchemaNext(p);
            if (rc == 0 && !SchemaIs(p, kw_function)) {
                rc = SchemaExpected(p, LogLevelErr, "function");
                break;
            }
            if (rc == 0) rc = SchemaNext(p);
            if (rc == 0) rc = SchemaParseFunction(p, symFunction, validate);
            break;
        }
        case kw_schema:
            rc = SchemaNext(p);
            // The word "function" may be left out after "schema", as "column" may after
            // "physical".
            if (rc == 0 && SchemaIs(p, kw_function)) rc = SchemaNext(p);
            if (rc == 0) rc = SchemaParseFunction(p, symScriptFunc, false);
            break;
        case kw_physical:
            rc = SchemaNext(p);
            if (rc == 0 && SchemaIs(p, kw_column)) rc = SchemaNext(p);
            if (rc == 0) rc = SchemaParsePhysical(p);
            break;
        case kw_table:
            rc = SchemaNext(p);
            if (rc == 0) rc = SchemaParseTable(p);
            break;
        case kw_database:
            rc = SchemaNext(p);
            if (rc == 0) rc = SchemaParseDatabase(p);
            break;
        default:
            rc = SchemaExpected(
                p, LogLevelErr,
                "include, typedef, typeset, fmtdef, function, schema, database or table");
            break;
        }
    }
    return rc;
}
