/*
 * Drives the chunk reader both alone and under the schema parser. Load stores a text in a metadata
 * node and resets the reader, and Chunk then calls the reader as a scanner would, passing the same
 * txt_ so that keep refers to the chunk before. Some tests size their text to put a name right at
 * the buffer's end; others parse texts more than three chunks long and check what was declared.
 */
#include "schema/meta_node_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "schema/schema_test_util.h"
#include "testing/metadata_writer.h"
#include "testsupport/rc_expect.h"

namespace {

class MetaNodeReaderTest : public SchemaTest {
protected:
    // A metadata whose node "schema" holds value.
    void Load(const std::string &value) {
        std::string file = zav_testing::MetadataFile(2, {{"schema", value, {}, {}}});
        ASSERT_RC(0u, KMetadataMakeRecord(&meta_, "test"));
        ASSERT_RC(0u, KMetadataLoad(meta_, file.data(), file.size()));
        ASSERT_RC(0u, KMetadataOpenNodeRead(meta_, &node_, "schema"));
        reader_ = std::make_unique<VSchemaMetaNodeReaderData>();
        reader_->node = node_;
        reader_->offset = 0;
        // Tests that want "version 0;" first set this back to 1 after Load.
        reader_->first = 0;
        txt_ = TokenText{};
        // With an empty text before it, the first call can keep no bytes.
        StringInit(&txt_.str, "", 0, 0);
    }
    void TearDown() override {
        KMDataNodeRelease(node_);
        if (meta_ != nullptr) KMetadataRelease(meta_);
        SchemaTest::TearDown();
    }
    std::string Chunk(size_t keep) {
        EXPECT_RC(0u, VSchemaMetaNodeReader(reader_.get(), &txt_, keep));
        return std::string(txt_.str.addr, txt_.str.size);
    }

    KMetadata *meta_ = nullptr;
    const KMDataNode *node_ = nullptr;
    std::unique_ptr<VSchemaMetaNodeReaderData> reader_;
    TokenText txt_;
};

TEST_F(MetaNodeReaderTest, MemberNamesAreNotCutBetweenChunks) {
    // 65527 spaces and the 8 bytes of ".QUALITY" fill the buffer exactly, so the reader cannot
    // tell whether the name goes on and stops before the '.'.
    const std::string head(kVSchemaMetaChunk - 8, ' ');
    Load(head + ".QUALITY more");
    EXPECT_EQ(Chunk(0), head);
    EXPECT_EQ(Chunk(0), ".QUALITY more");
    EXPECT_EQ(Chunk(0), "");
    // The name held back is counted once: 65527 + 13 = 65540.
    EXPECT_EQ(reader_->offset, head.size() + 13);
}

TEST_F(MetaNodeReaderTest, OtherNamesAreDeliveredAsTheyStand) {
    // 65528 spaces and 7 letters fill the chunk too, but a space precedes the name, so nothing is
    // held back.
    const std::string head(kVSchemaMetaChunk - 7, ' ');
    Load(head + "QUALITY");
    EXPECT_EQ(Chunk(0), head + "QUALITY");
    EXPECT_EQ(Chunk(0), "");
}

TEST_F(MetaNodeReaderTest, KeptBytesLeadTheNextChunk) {
    Load("abcdef");
    EXPECT_EQ(Chunk(0), "abcdef");
    // The node has no more bytes, so the chunk is just the kept tail and offset stays 6.
    EXPECT_EQ(Chunk(2), "ef");
    EXPECT_NE(VSchemaMetaNodeReader(reader_.get(), &txt_, 3), 0u);
}

TEST_F(MetaNodeReaderTest, FirstCallGivesTheOldVersion) {
    Load("typedef U8 a;");
    reader_->first = 1;
    EXPECT_EQ(Chunk(0), "version 0;");
    // The version chunk leaves offset at 0, so the stored text still starts at its first byte.
    EXPECT_EQ(Chunk(0), "typedef U8 a;");
}

TEST_F(MetaNodeReaderTest, LongTextsParseAcrossChunks) {
    std::string text;
    // Dims run from 1 to 7 in turn, so neighbouring types differ. At about 33 bytes each, 196605
    // bytes hold nearly 6000 declarations.
    for (int i = 0; text.size() < 3 * kVSchemaMetaChunk; ++i)
        text += "typedef U8 name_of_type_" + std::to_string(i) + "[" + std::to_string(i % 7 + 1) +
                "]; ";
    Load(text);
    reader_->first = 1;
    ASSERT_RC(0u, VSchemaParseTextCallback(schema_, "meta", VSchemaMetaNodeReader, reader_.get()))
        << Log();
    const uint32_t count = schema_->datatypes.len;
    EXPECT_GT(count, 5000u);
    for (uint32_t i = 0; i < count; ++i) {
        const VSchemaDatatype *dt = VSchemaFindDatatype(schema_, 24 + i);
        ASSERT_EQ(std::string(dt->name->name.addr, dt->name->name.size),
                  "name_of_type_" + std::to_string(i));
        ASSERT_EQ(dt->dim, i % 7 + 1);
    }
}

}  // namespace

namespace {

// A full chunk whose only break before its trailing name is a '.' at its
// very start is delivered whole: shortening it would bring no new byte.
TEST_F(MetaNodeReaderTest, AChunkOfOneMemberNameStillAdvances) {
    const std::string name = "." + std::string(kVSchemaMetaChunk - 1, 'a');
    Load(name + "b;");
    EXPECT_EQ(Chunk(0), name);
    EXPECT_EQ(Chunk(0), "b;");
    EXPECT_EQ(Chunk(0), "");
}

// Member names of a long table text fall on chunk boundaries and are read
// whole.
TEST_F(MetaNodeReaderTest, TablesParseAcrossChunks) {
    std::string text = "table t#1 {";
    int members = 0;
    for (; text.size() < 3 * kVSchemaMetaChunk; ++members)
        text += " physical U8 .member_" + std::to_string(members) + " = .member_" +
                std::to_string(members) + "_src;";
    text += " }";
    Load(text);
    ASSERT_RC(0u, VSchemaParseTextCallback(schema_, "meta", VSchemaMetaNodeReader, reader_.get()))
        << Log();
    const Symbol *sym = Find("t");
    ASSERT_NE(sym, nullptr);
    auto *o = static_cast<const VSchemaOverloads *>(sym->obj);
    auto *t = static_cast<const VSchemaTable *>(VectorGet(&o->items, o->items.start));
    ASSERT_EQ(t->phys.len, static_cast<uint32_t>(members));
    ASSERT_EQ(t->vprods.len, static_cast<uint32_t>(members));
    for (int i = 0; i < members; ++i) {
        auto *m = static_cast<const VSchemaPhysMember *>(VectorGet(&t->phys, i));
        ASSERT_EQ(std::string(m->name->name.addr, m->name->name.size),
                  ".member_" + std::to_string(i));
        // The productions are looked up from index 1, the physical members from 0.
        auto *v = static_cast<const Symbol *>(VectorGet(&t->vprods, 1 + i));
        ASSERT_EQ(std::string(v->name.addr, v->name.size), ".member_" + std::to_string(i) + "_src");
    }
}

}  // namespace
