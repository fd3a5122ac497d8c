// The four builds of the object store: their descriptions, their state, their
// start-up calls, and the prefixed calls of each (generated from the one operation
// list of object.h, each forwarding to the engine with the build's own state).
#include "memory/object_internal.h"
#include "memory/sdvalloc.h"

namespace {

constexpr OBJECT_BUILD kGeneralBuild{
    .tag = OBJECT_TAG_GENERAL, .own_lock_name = "object_lock-", .status_device = false};
constexpr OBJECT_BUILD kNamesBuild{.tag = OBJECT_TAG_NAMES, .own_lock_name = "object_lock-", .status_device = false};
constexpr OBJECT_BUILD kSdvBuild{.tag = OBJECT_TAG_SDV, .own_lock_name = "object_lockrw-", .status_device = true};
constexpr OBJECT_BUILD kSpareBuild{.tag = OBJECT_TAG_SPARE, .own_lock_name = "object_lock-", .status_device = false};

}  // namespace

CRITICAL_SECTION cs_object = nullptr;
CRITICAL_SECTION cs_sdv_object = nullptr;
RW_SEMAPHORE object_rws;
RW_SEMAPHORE hobject_rws;
RW_SEMAPHORE vr_object_rws;

OBJECT_STORE obj_store_general{.build = &kGeneralBuild,
                               .cs = &cs_object,
                               .rws = &object_rws,
                               .record_block = {},
                               .handle_list = {},
                               .type_used = 0,
                               .type_allocated{0},
                               .file_database_handle = 0xFFFF,
                               .file_name_lookup_handle = 0xFFFF};
OBJECT_STORE obj_store_names{.build = &kNamesBuild,
                             .cs = &cs_object,
                             .rws = &hobject_rws,
                             .record_block = {},
                             .handle_list = {},
                             .type_used = 0,
                             .type_allocated{0},
                             .file_database_handle = 0xFFFF,
                             .file_name_lookup_handle = 0xFFFF};
// No store-wide lock and no registry: its record calls use each type's own lock.
OBJECT_STORE obj_store_sdv{.build = &kSdvBuild,
                           .cs = &cs_sdv_object,
                           .rws = nullptr,
                           .record_block = {},
                           .handle_list = {},
                           .type_used = 0,
                           .type_allocated{0},
                           .file_database_handle = 0xFFFF,
                           .file_name_lookup_handle = 0xFFFF};
OBJECT_STORE obj_store_spare{.build = &kSpareBuild,
                             .cs = &cs_object,
                             .rws = &vr_object_rws,
                             .record_block = {},
                             .handle_list = {},
                             .type_used = 0,
                             .type_allocated{0},
                             .file_database_handle = 0xFFFF,
                             .file_name_lookup_handle = 0xFFFF};

void object_init() { ostore_init(&obj_store_general); }
void hobject_init() { ostore_init(&obj_store_names); }
void vr_object_init() { ostore_init(&obj_store_spare); }

#define OBJECT_UNPACK(...) __VA_ARGS__
#define OBJECT_DEFINE_OP(P, ret, name, params, args) \
  ret P##name params { return ostore_##name(&OBJECT_BUILD_STORE, OBJECT_UNPACK args); }
#define OBJECT_DEFINE_OPU(P, ret, name, params, args) \
  ret _##P##name params { return ostore_##name(&OBJECT_BUILD_STORE, OBJECT_UNPACK args); }

#define OBJECT_BUILD_STORE obj_store_general
OBJECT_STORE_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, object_)
OBJECT_STORE_LOCK_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, object_)
#undef OBJECT_BUILD_STORE

#define OBJECT_BUILD_STORE obj_store_names
OBJECT_STORE_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, hobject_)
#undef OBJECT_BUILD_STORE

#define OBJECT_BUILD_STORE obj_store_sdv
OBJECT_STORE_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, sdv_object_)
OBJECT_STORE_LOCK_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, sdv_object_)
#undef OBJECT_BUILD_STORE

#define OBJECT_BUILD_STORE obj_store_spare
OBJECT_STORE_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, vr_object_)
OBJECT_STORE_LOCK_OPS(OBJECT_DEFINE_OP, OBJECT_DEFINE_OPU, vr_object_)
#undef OBJECT_BUILD_STORE
