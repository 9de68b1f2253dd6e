/*
 * Reads and writes a flat image of an ordered tree: node count N, data size D, N offsets of 1, 2
 * or 4 bytes, then the nodes' data end to end; an empty tree is just a zero count of four bytes.
 * TreeImageInit chooses a Layout by D and byte order, has it check the image and stores its method
 * table in the handle, through which the public readers then go. TreeImagePersist walks a Tree
 * three times, to measure, to fill the header and to write the data. Ids start at 1 in tree order,
 * and node handles point into the image, which must outlive them.
 */
#include "runtime/tree_image.h"

#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/tree.h"

namespace {

// An integer of W bytes in the writer's order (Swapped: the other one).
template <unsigned W, bool Swapped>
uint32_t Load(const uint8_t *p) {
    return static_cast<uint32_t>(LoadN(p, W, Swapped));
}

// The width is not stored in the image, so writer and readers must both derive it here. 256 bytes
// still fit one-byte offsets because a last node with data starts at 255 or lower; 300 bytes need
// two.
unsigned OffsetWidth(uint64_t data_size) {
    return data_size <= 256 ? 1 : data_size <= 65536 ? 2 : 4;
}

// The reader of one offset width and byte order. TreeImageMake has checked
// the offsets once, so every access below stays inside the image.
template <unsigned W, bool Swapped>
struct Layout {
    static uint32_t Count(const TreeImage *self) { return Load<4, Swapped>(self->image); }
    // Valid only for a nonzero count, as an empty image may end after its first four bytes.
    static uint32_t DataSize(const TreeImage *self) { return Load<4, Swapped>(self->image + 4); }

    // Offset of node id, D for the one past the last.
    static uint32_t Offset(const TreeImage *self, uint32_t count, uint32_t id) {
        // The id after the last has no slot; Fill asks for it to find where the last node ends.
        if (id > count) return DataSize(self);
        // Ids start at 1, so with two-byte offsets id 3 is read at byte 8 + 2 * 2 = 12.
        return Load<W, Swapped>(self->image + 8 + static_cast<size_t>(id - 1) * W);
    }

    // The id must lie in 1..count; callers check that or loop within it. With three one-byte
    // offsets 0, 5, 5 and D 9, data begins at byte 11: node 2 is empty, and node 3 has 4 bytes at
    // byte 16.
    static void Fill(const TreeImage *self, uint32_t count, TreeImageNode *node, uint32_t id) {
        uint32_t start = Offset(self, count, id);
        uint32_t end = Offset(self, count, id + 1);
        node->data = self->image + 8 + static_cast<size_t>(count) * W + start;
        node->size = end - start;
        node->tree = self;
        node->id = id;
    }

    // Frees the handle alone, so it suits handles from TreeImageMake; the image bytes stay with
    // the caller.
    static RC Whack(TreeImage *self) {
        MemFree(self);
        return 0;
    }

    // The levels of a perfectly balanced tree of that many nodes, which is also the most probes
    // Find makes: 7 nodes give 3, 8 give 4.
    static uint32_t Depth(const TreeImage *self) {
        return static_cast<uint32_t>(std::bit_width(Count(self)));
    }

    // The bytes the image really uses, which may be fewer than the caller passed in, since the
    // check accepts extra bytes at the end.
    static size_t Size(const TreeImage *self) {
        uint32_t count = Count(self);
        if (count == 0) return 4;
        return 8 + static_cast<size_t>(count) * W + DataSize(self);
    }

    static RC GetNode(const TreeImage *self, TreeImageNode *node, uint32_t id) {
        if (id == 0) return RC(rcCont, rcTree, rcAccessing, rcId, rcNull);
        uint32_t count = Count(self);
        if (id > count) return RC(rcCont, rcTree, rcAccessing, rcId, rcNotFound);
        Fill(self, count, node, id);
        return 0;
    }

    // Binary search, so cmp must agree with the order the nodes were written in. Among equal nodes
    // the first one probed is returned, not necessarily the first in order.
    static uint32_t Find(const TreeImage *self, TreeImageNode *node, const void *key,
                         TreeImageCompareFn cmp, void *data) {
        uint32_t count = Count(self);
        uint32_t lo = 1;
        uint32_t hi = count;
        while (lo <= hi) {
            // Written this way because lo + hi could exceed 32 bits.
            uint32_t mid = lo + (hi - lo) / 2;
            // The caller's node doubles as the probe, which is why it is cleared again when
            // nothing matches.
            Fill(self, count, node, mid);
            int diff = cmp(key, node, data);
            if (diff == 0) return mid;
            // mid is at least 1, so hi can reach 0 but not wrap below it, and the loop ends.
            if (diff < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        *node = TreeImageNode{};
        return 0;
    }

    static bool DoUntil(const TreeImage *self, bool reverse, TreeImageDoUntilFn fn, void *data) {
        uint32_t count = Count(self);
        TreeImageNode node;
        for (uint32_t i = 0; i < count; ++i) {
            // Reverse gives ids count down to 1, forward 1 up to count.
            Fill(self, count, &node, reverse ? count - i : i + 1);
            if (fn(&node, data)) return true;
        }
        return false;
    }

    static void ForEach(const TreeImage *self, bool reverse, TreeImageForEachFn fn, void *data) {
        uint32_t count = Count(self);
        TreeImageNode node;
        for (uint32_t i = 0; i < count; ++i) {
            Fill(self, count, &node, reverse ? count - i : i + 1);
            fn(&node, data);
        }
    }

    // The image must hold 8 + N x w + D bytes, and its offsets must never
    // decrease nor pass the data, so that no node reaches outside it.
    static RC Validate(const uint8_t *image, size_t size) {
        const RC corrupt = RC(rcCont, rcTree, rcConstructing, rcData, rcCorrupt);
        if (size < 8) return corrupt;
        uint32_t count = Load<4, Swapped>(image);
        uint32_t data_size = Load<4, Swapped>(image + 4);
        // Summed in 64 bits: 2^30 nodes with four-byte offsets already need 2^32 bytes, which
        // would wrap to 0 in 32 bits.
        uint64_t need = 8 + static_cast<uint64_t>(count) * W + data_size;
        if (size < need) return corrupt;
        uint32_t prev = 0;
        const uint8_t *offsets = image + 8;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t off = Load<W, Swapped>(offsets + static_cast<size_t>(i) * W);
            // Equal neighbours are allowed; they mean an empty node.
            if (off < prev) return corrupt;
            prev = off;
        }
        // As offsets never decrease, testing the last one covers them all.
        if (prev > data_size) return corrupt;
        return 0;
    }

    static const TreeImageMethods vt;
};

// The entries are positional, so they must stay in the order of the fields of TreeImageMethods.
template <unsigned W, bool Swapped>
const TreeImageMethods Layout<W, Swapped>::vt = {
    1, 0, Whack, Count, Depth, Size, GetNode, Find, ForEach, DoUntil,
};

// Keeps a method table together with the check for the same width and byte order; the check is not
// in the table because it runs before a handle is filled in.
struct Choice {
    const TreeImageMethods *vt;
    RC (*validate)(const uint8_t *image, size_t size);
};

// Turns the width known at run time into a template argument; anything but 1 or 2 gets the
// four-byte layout.
template <bool Swapped>
Choice Choose(unsigned width) {
    switch (width) {
    case 1:
        return {&Layout<1, Swapped>::vt, Layout<1, Swapped>::Validate};
    case 2:
        return {&Layout<2, Swapped>::vt, Layout<2, Swapped>::Validate};
    default:
        return {&Layout<4, Swapped>::vt, Layout<4, Swapped>::Validate};
    }
}

}  // namespace

RC TreeImageInit(TreeImage *tree, const void *image, size_t size, bool byteswapped) {
    if (tree == nullptr) return RC(rcCont, rcTree, rcConstructing, rcParam, rcNull);
    *tree = TreeImage{};
    if (size == 0) return RC(rcCont, rcTree, rcConstructing, rcData, rcInvalid);
    if (image == nullptr) return RC(rcCont, rcTree, rcConstructing, rcData, rcNull);
    // Four bytes are enough to read the count; the data size needs eight and is read only when
    // there are nodes.
    if (size < 4) return RC(rcCont, rcTree, rcConstructing, rcData, rcInvalid);

    const uint8_t *bytes = static_cast<const uint8_t *>(image);
    uint32_t count = byteswapped ? Load<4, true>(bytes) : Load<4, false>(bytes);
    // An empty image has no data size; any table reads its count right.
    Choice choice = byteswapped ? Choose<true>(1) : Choose<false>(1);
    if (count != 0) {
        if (size < 8) return RC(rcCont, rcTree, rcConstructing, rcData, rcCorrupt);
        uint32_t data_size = byteswapped ? Load<4, true>(bytes + 4) : Load<4, false>(bytes + 4);
        // The validator must be the one for this width, because it reads the offsets itself.
        unsigned width = OffsetWidth(data_size);
        choice = byteswapped ? Choose<true>(width) : Choose<false>(width);
        RC rc = choice.validate(bytes, size);
        if (rc != 0) return rc;
    }
    // Filled in only after every check has passed, so a failed call leaves the handle cleared.
    tree->vt = choice.vt;
    tree->image = bytes;
    return 0;
}

RC TreeImageMake(const TreeImage **tree, const void *image, size_t size, bool byteswapped) {
    if (tree == nullptr) return RC(rcCont, rcTree, rcConstructing, rcParam, rcNull);
    *tree = nullptr;
    // The image is checked in a local first, so a bad one costs no allocation and no error path
    // has anything to free.
    TreeImage checked;
    RC rc = TreeImageInit(&checked, image, size, byteswapped);
    if (rc != 0) return rc;
    TreeImage *self = static_cast<TreeImage *>(MemAlloc(sizeof *self));
    if (self == nullptr) return RC(rcCont, rcTree, rcConstructing, rcMemory, rcExhausted);
    *self = checked;
    *tree = self;
    return 0;
}

RC TreeImageWhack(const TreeImage *tree) {
    if (tree == nullptr) return 0;
    return tree->vt->whack(const_cast<TreeImage *>(tree));
}

uint32_t TreeImageCount(const TreeImage *tree) {
    // Here and in the next two functions a null handle counts as an empty tree and gives 0.
    return tree == nullptr ? 0 : tree->vt->count(tree);
}

uint32_t TreeImageDepth(const TreeImage *tree) {
    return tree == nullptr ? 0 : tree->vt->depth(tree);
}

size_t TreeImageSize(const TreeImage *tree) {
    return tree == nullptr ? 0 : tree->vt->size(tree);
}

RC TreeImageGetNode(const TreeImage *tree, TreeImageNode *node, uint32_t id) {
    // The node is cleared before the handle is checked, so a failure after this point leaves no
    // old data in it.
    if (node == nullptr) return RC(rcCont, rcTree, rcAccessing, rcNode, rcNull);
    *node = TreeImageNode{};
    if (tree == nullptr) return RC(rcCont, rcTree, rcAccessing, rcSelf, rcNull);
    return tree->vt->get_node(tree, node, id);
}

RC TreeImageGetData(const TreeImage *tree, const void **data, uint32_t *size, uint32_t id) {
    // Both outputs are cleared before the null test, so the one that was given is zeroed even when
    // the other is missing.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (data == nullptr || size == nullptr) return RC(rcCont, rcTree, rcAccessing, rcParam, rcNull);
    TreeImageNode node;
    RC rc = TreeImageGetNode(tree, &node, id);
    if (rc == 0) {
        *data = node.data;
        *size = node.size;
    }
    return rc;
}

uint32_t TreeImageFind(const TreeImage *tree, TreeImageNode *node, const void *key,
                       TreeImageCompareFn cmp, void *data) {
    TreeImageNode scratch;
    // The layout's find writes to its node without a null test; the local serves callers who want
    // only the id.
    if (node == nullptr) node = &scratch;
    *node = TreeImageNode{};
    if (tree == nullptr || cmp == nullptr) return 0;
    return tree->vt->find(tree, node, key, cmp, data);
}

void TreeImageForEach(const TreeImage *tree, bool reverse, TreeImageForEachFn fn, void *data) {
    if (tree != nullptr && fn != nullptr) tree->vt->for_each(tree, reverse, fn, data);
}

bool TreeImageDoUntil(const TreeImage *tree, bool reverse, TreeImageDoUntilFn fn, void *data) {
    if (tree == nullptr || fn == nullptr) return false;
    return tree->vt->do_until(tree, reverse, fn, data);
}

namespace {

// Moves the handle by step while fn (if any) refuses; restores it when the
// end comes first.
uint32_t NodeStep(TreeImageNode *node, int step, TreeImageNodeTestFn fn) {
    // A cleared node, such as a failed find leaves behind, has no tree and cannot be stepped.
    if (node == nullptr || node->tree == nullptr) return 0;
    const TreeImage *tree = node->tree;
    uint32_t count = tree->vt->count(tree);
    TreeImageNode probe;
    // The id is unsigned: adding -1 takes 1 to 0, which fails the lower bound, so one loop serves
    // both directions.
    for (uint32_t id = node->id + step; id >= 1 && id <= count; id += step) {
        if (tree->vt->get_node(tree, &probe, id) != 0) break;
        if (fn == nullptr || fn(&probe)) {
            *node = probe;
            return id;
        }
    }
    return 0;
}

}  // namespace

uint32_t TreeImageNodeNext(TreeImageNode *node) {
    return NodeStep(node, 1, nullptr);
}
uint32_t TreeImageNodePrev(TreeImageNode *node) {
    return NodeStep(node, -1, nullptr);
}

uint32_t TreeImageNodeFindNext(TreeImageNode *node, TreeImageNodeTestFn fn) {
    // NodeStep takes a null fn to mean that any node will do, so a missing test has to be turned
    // away here.
    return fn == nullptr ? 0 : NodeStep(node, 1, fn);
}

uint32_t TreeImageNodeFindPrev(TreeImageNode *node, TreeImageNodeTestFn fn) {
    return fn == nullptr ? 0 : NodeStep(node, -1, fn);
}

namespace {

// One walk over the tree in ascending order, calling aux on each node.
struct PersistPass {
    TreeImageAuxFn aux;
    void *aux_data;
    // Null in the first two passes, where only the size that aux reports is used.
    TreeImageWriteFn write;
    void *write_data;
    // The sums are 64-bit so that totals too large for the image's 32-bit fields can be detected
    // instead of wrapping.
    uint64_t count;
    uint64_t data_size;
    uint64_t last_size;
    // Header under construction (second pass), else NULL.
    uint8_t *offsets;
    unsigned width;
    // The number of offset slots in the header, as counted by the first pass.
    uint64_t capacity;
    RC rc;
};

// Returning true ends the walk at the first error from aux, and rc carries it out.
bool PersistNode(TreeNode *node, void *data) {
    PersistPass *pass = static_cast<PersistPass *>(data);
    size_t size = 0;
    pass->rc = pass->aux(pass->aux_data, node, &size, pass->write, pass->write_data);
    if (pass->rc != 0) return true;
    // Should this walk meet more nodes than the first one did, the extra ones are counted but not
    // stored past the header.
    if (pass->offsets != nullptr && pass->count < pass->capacity) {
        uint8_t *slot = pass->offsets + pass->count * pass->width;
        // The total before this node is added is its offset: sizes 5, 0, 4 give 0, 5, 5.
        uint32_t off = static_cast<uint32_t>(pass->data_size);
        StoreN(slot, off, pass->width);
    }
    pass->count += 1;
    pass->data_size += size;
    pass->last_size = size;
    return false;
}

// Resets the sums and rc but keeps the other fields, so the caller sets the mode of a pass through
// offsets and write.
RC RunPass(const Tree *tree, PersistPass *pass) {
    pass->count = 0;
    pass->data_size = 0;
    pass->last_size = 0;
    pass->rc = 0;
    TreeDoUntil(tree, false, PersistNode, pass);
    return pass->rc;
}

}  // namespace

RC TreeImagePersist(const Tree *tree, size_t *num_writ, TreeImageWriteFn write, void *write_data,
                    TreeImageAuxFn aux, void *aux_data) {
    size_t scratch;
    if (num_writ == nullptr) num_writ = &scratch;
    *num_writ = 0;
    if (tree == nullptr) return RC(rcCont, rcTree, rcPersisting, rcSelf, rcNull);
    if (aux == nullptr) return RC(rcCont, rcTree, rcPersisting, rcFunction, rcNull);

    if (tree->root == nullptr) {
        // Without a write function the call only reports the size the image would have.
        if (write == nullptr) {
            *num_writ = 4;
            return 0;
        }
        uint8_t empty[4] = {0, 0, 0, 0};
        return write(write_data, empty, sizeof empty, num_writ);
    }

    // Zeroed, so offsets and write are null and the first pass just measures.
    PersistPass pass{};
    pass.aux = aux;
    pass.aux_data = aux_data;
    RC rc = RunPass(tree, &pass);
    if (rc != 0) return rc;
    uint64_t count = pass.count;
    uint64_t data_size = pass.data_size;
    if (count > UINT32_MAX || data_size > UINT32_MAX)
        return RC(rcCont, rcTree, rcPersisting, rcData, rcExcessive);
    unsigned width = OffsetWidth(data_size);
    // With D exactly 256 or 65536 and an empty last node, that node's offset
    // (= D) does not fit the width the readers choose from D.
    uint64_t last_offset = data_size - pass.last_size;
    // With D 256 and an empty last node the last offset is 256, too large for one byte; with one
    // byte of data in that node it is 255 and fits. Earlier offsets cannot be larger.
    if (width < 4 && last_offset >= (uint64_t{1} << (8 * width)))
        return RC(rcCont, rcTree, rcPersisting, rcOffset, rcExcessive);
    // Three nodes with 9 bytes of data give a header of 8 + 3 = 11 bytes and an image of 20.
    uint64_t header_size = 8 + count * width;
    if (write == nullptr) {
        *num_writ = static_cast<size_t>(header_size + data_size);
        return 0;
    }

    uint8_t *header = static_cast<uint8_t *>(MemAllocZero(static_cast<size_t>(header_size), 1));
    if (header == nullptr) return RC(rcCont, rcTree, rcPersisting, rcMemory, rcExhausted);
    StoreN(header, static_cast<uint32_t>(count), 4);
    StoreN(header + 4, static_cast<uint32_t>(data_size), 4);
    pass.offsets = header + 8;
    pass.width = width;
    pass.capacity = count;
    // The header already holds D and the width, so aux must report the same sizes in this pass and
    // the next as it did in the first.
    rc = RunPass(tree, &pass);
    if (rc == 0) {
        size_t written = 0;
        // The header goes out before any data, which is why the offsets take a pass of their own.
        // The count is taken over even when the write fails.
        rc = write(write_data, header, static_cast<size_t>(header_size), &written);
        *num_writ = written;
    }
    MemFree(header);
    if (rc != 0) return rc;

    // The header has been freed, so PersistNode must not store offsets in the last pass.
    pass.offsets = nullptr;
    pass.write = write;
    pass.write_data = write_data;
    rc = RunPass(tree, &pass);
    *num_writ += static_cast<size_t>(pass.data_size);
    return rc;
}
