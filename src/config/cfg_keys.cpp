// Record key tables (see cfg_keys.h).
#include "config/cfg_keys.h"

#include <cerrno>
#include <cstring>

#include "config/cfg_hooks.h"
#include "config/cfg_msgtab.h"
#include "config/msg_name.h"
#include "memory/nametbl.h"
#include "platform/report.h"

namespace {

// A type whose key table exists.
bool keyed(WORD mtype) {
  return mtype < CFG_MTYPE_COUNT && message_type[mtype].index_length != 0 && message_type[mtype].ht != 0xFFFF;
}

// Key buffer as every caller of the extractors hands it.
struct KeyBuffer {
  char bytes[CFG_KEY_BUFFER_SIZE];
};

// Makes the key of extractor `which`; FALSE when the type has none there. An empty
// key is an internal fault.
bool make_key(WORD mtype, int which, const char* message, KeyBuffer* key) {
  const MSG_NAME_FN fn = message_type[mtype].msg_name[which];
  if (!fn) return false;
  memset(key->bytes, 0, sizeof key->bytes);
  if (fn(key->bytes, sizeof key->bytes, message, 0) == 0) {
    LOG_ERROR(RPT_FATAL, "");
    return false;
  }
  return true;
}

// Tries the extractors in order with a fetching lookup. Returns the entry's location
// (payload copied to *payload) or 0xFFFF; *key holds the key that matched, or the
// key of the last extractor tried.
NAME_LOC search(WORD mtype, const char* message, KeyBuffer* key, void* payload) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  NAME_LOC loc = 0xFFFF;
  for (int which = 0; which < 2 && loc == 0xFFFF; which++) {
    if (!make_key(mtype, which, message, key)) continue;
    loc = hash_cfg_get(mt.ht, key->bytes, mt.index_length, payload);
  }
  return loc;
}

bool length_fits(WORD mtype, WORD message_length) {
  if (message_length <= message_type[mtype].message_length) return true;
  LOG_ERROR(RPT_FATAL, "");
  return false;
}

// Marks or removes a found key for a coming deletion.
void mark_deleted(WORD mtype, const KeyBuffer& key, NAME_LOC loc, RECORD_INFO_TAG info) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (info.record_no == CFG_RECORD_UNWRITTEN) {
    hash_cfg_delete(mt.ht, key.bytes, mt.index_length);
    return;
  }
  info.display = CFG_DISPLAY_DELETING;
  hash_cfg_write(mt.ht, loc, &info, 0, FALSE);
}

}  // namespace

void cfg_update_msg_header_info(WORD mtype, const char* message, WORD, WORD message_source) {
  if (!keyed(mtype) || !message_type[mtype].cfg_file) return;
  const MESSAGE_TYPE& mt = message_type[mtype];
  RECORD_INFO_TAG info{};
  KeyBuffer key;
  CfgLock lock(&cfg_hash_rws);
  // The search of search(), except that the last extractor's key is found or entered
  // in the same step: a new key costs one search of the table, not two. A new entry
  // reads as unwritten (the scan of cfgsave_scan takes no cfg_hash_rws) until its
  // payload is written below.
  info.record_no = CFG_RECORD_UNWRITTEN;
  const int last = mt.msg_name[1] ? 1 : 0;
  NAME_LOC loc = 0xFFFF;
  BOOL created = FALSE;
  bool entered = false;
  for (int which = 0; which < 2 && loc == 0xFFFF; which++) {
    if (!make_key(mtype, which, message, &key)) continue;
    if (which == last) {
      entered = true;
      loc = hash_cfg_enter(mt.ht, key.bytes, &info, &created);
    } else {
      loc = hash_cfg_get(mt.ht, key.bytes, mt.index_length, &info);
    }
  }
  if (entered && loc == 0xFFFF) return;  // a full table: reported, nothing entered
  WORD record_no = CFG_RECORD_UNWRITTEN;
  if (loc != 0xFFFF && !created) {
    if (info.display != CFG_DISPLAY_DELETING) return;
    record_no = info.record_no;
  } else {
    info = RECORD_INFO_TAG{};  // a new key's defaults start from nothing
  }
  if (message_source != CFG_SRC_WEBSET) cfg_hooks.web_set_default_info(mtype, &info);
  // A store requested again while its deletion is pending makes the record stored
  // again, whatever the source: a mark left in place would still delete it.
  info.display = 0;
  info.record_no = record_no;
  if (loc != 0xFFFF)
    hash_cfg_write(mt.ht, loc, &info, 0, FALSE);
  else
    hash_cfg_insert(mt.ht, key.bytes, mt.index_length, &info, nullptr);
}

void cfg_delete_msg_header_info(WORD mtype, const char* message, WORD) {
  if (!keyed(mtype) || !message_type[mtype].cfg_file) return;
  RECORD_INFO_TAG info{};
  KeyBuffer key;
  CfgLock lock(&cfg_hash_rws);
  const NAME_LOC loc = search(mtype, message, &key, &info);
  if (loc != 0xFFFF) mark_deleted(mtype, key, loc, info);
}

void cfg_delete_msg_header_info_index(WORD mtype, const char* index_name, WORD length) {
  if (!keyed(mtype) || !message_type[mtype].cfg_file || !index_name) return;
  const MESSAGE_TYPE& mt = message_type[mtype];
  KeyBuffer key{};
  memcpy(key.bytes, index_name, length < sizeof key.bytes ? length : sizeof key.bytes);
  RECORD_INFO_TAG info{};
  CfgLock lock(&cfg_hash_rws);
  const NAME_LOC loc = hash_cfg_get(mt.ht, key.bytes, mt.index_length, &info);
  if (loc != 0xFFFF) mark_deleted(mtype, key, loc, info);
}

void cfg_put_header_info(WORD mtype, const char* message, WORD message_length, const RECORD_INFO_TAG* header_info) {
  if (!keyed(mtype)) return;
  const MESSAGE_TYPE& mt = message_type[mtype];
  CfgLock lock(&cfg_hash_rws);
  if (!length_fits(mtype, message_length)) return;
  KeyBuffer key;
  for (int which = 0; which < 2; which++) {
    if (!make_key(mtype, which, message, &key)) continue;
    NAME_LOC loc = 0xFFFF;
    if (hash_cfg_insert(mt.ht, key.bytes, mt.index_length, header_info, &loc)) return;
    cfg_error_code = CFGERR_FATAL;
    LOG_ERROR(RPT_WARNING, strerror(errno));
  }
}

WORD cfg_get_header_info(WORD mtype, const char* message, WORD message_length, RECORD_INFO_TAG* header_info) {
  if (!header_info) return FALSE;
  *header_info = RECORD_INFO_TAG{};
  if (!keyed(mtype)) return FALSE;
  KeyBuffer key;
  CfgLock lock(&cfg_hash_rws);
  if (!length_fits(mtype, message_length)) return FALSE;
  return search(mtype, message, &key, header_info) != 0xFFFF ? TRUE : FALSE;
}

WORD cfgsave_record_index(const char* prefix, const char* msg_name) {
  const WORD mtype = cfgsave_mtype_get(prefix);
  if (mtype == CFG_MTYPE_NONE) return 0xFFFF;
  CfgLock lock(&cfg_hash_rws);
  return cfgsave_record_index2(mtype, msg_name);
}

WORD cfgsave_record_index2(WORD mtype, const char* msg_name) {
  if (mtype >= CFG_MTYPE_COUNT) {
    LOG_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  if (!keyed(mtype) || !msg_name) return 0xFFFF;
  return hash_cfg_get(message_type[mtype].ht, msg_name, message_type[mtype].index_length, nullptr);
}

WORD cfgsave_get_record_name(WORD mtype, MEMIDX record_index, char* name, WORD name_length, BYTE delimiter) {
  if (!keyed(mtype) || !name) return 0;
  const WORD n = hash_cfg_get_name(message_type[mtype].ht, name, name_length, record_index);
  if (n == name_length) return n;
  name[n] = static_cast<char>(delimiter);
  return static_cast<WORD>(n + 1);
}

NAME_LOC cfgsave_key_search(WORD mtype, const char* message, char* key, void* payload) {
  if (!keyed(mtype) || !key) return 0xFFFF;
  KeyBuffer buffer;
  const NAME_LOC loc = search(mtype, message, &buffer, payload);
  memcpy(key, buffer.bytes, sizeof buffer.bytes);
  return loc;
}
