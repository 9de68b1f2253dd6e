// A module for the linker tests. Both copies export the same C names at the
// versions their build gives, so the tests see which copy the linker takes
// (self carries the module's name) and how versions and ties decide.
#include "platform/export.h"
#include "schema/factory_descriptor.h"

namespace {

RC Describe(VFactoryDescriptor *desc, uint32_t version) {
    if (version == 0) return RC(rcXF, rcFunction, rcConstructing, rcParam, rcInvalid);
    desc->self = ZAV_LINK_MODULE;
    desc->interface_version = version;
    return 0;
}

}  // namespace

// 0 makes the descriptor function fail.
ZAV_EXPORT RC lt_newest(VFactoryDescriptor *desc) {
    return Describe(desc, ZAV_LINK_NEWEST);
}
ZAV_EXPORT RC lt_tie(VFactoryDescriptor *desc) {
    return Describe(desc, 0x01020000);
}
ZAV_EXPORT RC lt_fails(VFactoryDescriptor *desc) {
    return Describe(desc, ZAV_LINK_FAILS);
}
ZAV_EXPORT RC lt_ns_deep(VFactoryDescriptor *desc) {
    return Describe(desc, 0x01000000);
}
ZAV_EXPORT void lt_recognise() {}
