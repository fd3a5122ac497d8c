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

namespace {
// A store of the given build with its locks, empty until its initialisation.
constexpr OBJECT_STORE make_store(const OBJECT_BUILD* build, CRITICAL_SECTION* cs, RW_SEMAPHORE* rws) {
  return OBJECT_STORE{.build = build,
                      .cs = cs,
                      .rws = rws,
                      .record_block = {},
                      .handle_list = {},
                      .type_used = 0,
                      .type_allocated{0},
                      .file_database_handle = 0xFFFF,
                      .file_name_lookup_handle = 0xFFFF};
}
}  // namespace

constinit OBJECT_STORE obj_store_general = make_store(&kGeneralBuild, &cs_object, &object_rws);
constinit OBJECT_STORE obj_store_names = make_store(&kNamesBuild, &cs_object, &hobject_rws);
// No store-wide lock and no registry: its record calls use each type's own lock.
constinit OBJECT_STORE obj_store_sdv = make_store(&kSdvBuild, &cs_sdv_object, nullptr);
constinit OBJECT_STORE obj_store_spare = make_store(&kSpareBuild, &cs_object, &vr_object_rws);

void object_init() { ostore_init(&obj_store_general); }
void hobject_init() { ostore_init(&obj_store_names); }
void vr_object_init() { ostore_init(&obj_store_spare); }

WORD object_type_room() {
  ObjectSection cs(&obj_store_general);
  return static_cast<WORD>(OBJECT_TYPE_MAX - obj_store_general.type_used);
}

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
