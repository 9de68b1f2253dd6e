// Metadata files: loaded from the bytes, then every node opened by name
// (to a depth), read in every width and form, every attribute read in every
// form, and a sequence looked up.
#include "db/metadata.h"
#include "db/metadata_tree.h"
#include "fuzz/fuzz_support.h"
#include "testing/metadata_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::QuietLog();
    fuzz::Input in(data, size);
    KMetadata *meta = nullptr;
    if (KMetadataMakeRecord(&meta, "md") != 0) return 0;
    if (KMetadataLoad(meta, in.data(), in.size) == 0) {
        uint32_t v = 0;
        KMetadataVersion(meta, &v);
        const KMDataNode *root = nullptr;
        if (KMetadataOpenNodeRead(meta, &root, "%s", "") == 0) {
            uint32_t budget = fuzz::kMaxItems;
            zav_testing::WalkMetadataNode(root, 17, &budget);
            KMDataNodeRelease(root);
        }
        int64_t seq;
        KMetadataReadSequence(meta, "spot", &seq);
    }
    KMetadataRelease(meta);
    return 0;
}
