// Record permissions of the web console: per (web user, record type name, message
// type, Admin folder) a database of two bitmaps over record indexes (value bits and
// mask bits, the image being the value area followed by the mask area), stored one
// file per database under the permissions folder in the "KMRECPM" layout with a
// run-length code; the "PR" request, save and reply forms; the "PE" and "PC" editor
// and column permission records.
//
// Locks: rws_rpf (level 130, re-entrant for its holder) guards the change queue and
// every database; the file writer runs on the configuration buffer task and copies a
// database's image under it.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// ---- Run-length code and files ----

enum { RIDLE = 0, RTBD = 1, RP = 2, NR = 3 };
struct BUCKET {
  int start;
  int length;
  int repeating;
  BYTE type;
};
constexpr WORD WAPI_RPF_HEADER_SIZE = 22;

// Compresses src_length bytes into the code stream (dst_buffer1) and the literal
// stream (dst_buffer2); *len1 and *len2 give the capacities on entry and the stream
// lengths on return. `bucket` holds src_length + 2 entries. FALSE when a stream does
// not fit.
BOOL wapi_rpf_compress(BUCKET* bucket, BYTE* dst_buffer1, WORD* len1, BYTE* dst_buffer2, WORD* len2,
                       const BYTE* src_buffer, WORD src_length);
// Expands the two streams into dst_buffer: the bytes produced; 0 when the output would
// pass dst_length, a stream is cut short or a code byte is unknown.
WORD wapi_rpf_expand(BYTE* dst_buffer, WORD dst_length, const BYTE* src_buffer1, WORD src_length1,
                     const BYTE* src_buffer2, WORD src_length2);
// The same checks on a file's bytes in memory: the header (name, version, header CRC,
// range within the 16-bit record range, stream lengths within what the range needs);
// TRUE with start and count.
BOOL wapi_rpf_header_parse(const BYTE* data, size_t length, WORD* start_index, WORD* index_count);
// A whole file in memory: header, stream lengths present, file CRC, expansion into
// bitmap; the bytes produced, 0 on any failure.
WORD wapi_rpf_file_parse(const BYTE* data, size_t length, WORD* start_index, WORD* index_count, BYTE* bitmap,
                         WORD bitmap_length);
// The same two on a file.
BOOL wapi_record_permission_file_header_read(const char* path, WORD* start_index, WORD* index_count);
WORD wapi_record_permission_file_read(const char* path, WORD* start_index, WORD* index_count, BYTE* bitmap,
                                      WORD bitmap_length);
// Compresses a database image (2 x ceil(count / 8) bytes) and writes its file: a
// temporary file beside it, renamed over the old one. TRUE when written.
BOOL wapi_record_permission_file_write_execute2(const char* path, WORD start_index, WORD index_count,
                                                const BYTE* bitmap);
// The deferred call of the buffer task: path and database index from the ring.
void wapi_record_permission_file_write_execute3(char* ringbuffer, int rb_pos, int rb_length);
// The file's final rename (rename(2)); a seam for the tests.
extern int (*wapi_rpf_rename)(const char* from, const char* to);

// ---- Databases ----

constexpr WORD WAPI_RP_DATABASES = 256;
constexpr WORD WAPI_RP_NONE = 0xFFFF;

// rws_rpf, the databases and the queue (once); the permissions folder is created by
// wapi_record_permission_directory_setup.
void wapi_rpf_init();
// Creates the permissions folder when missing (WARNING "Error creating object file
// directory" on failure).
void wapi_record_permission_directory_setup();
// Creates each folder of an absolute path that does not exist, without changing the
// working directory; FALSE (WARNING) when one cannot be made.
BOOL wapi_directory_setup(const char* str);
// A record type name usable as a folder name: no "/", "\\", "..", control character.
BOOL wapi_record_type_valid(const char* record_type);
// The file path of a combination; its length, 0 when it cannot be built (bad record
// type, unknown message type, folder not made, or with check_file no such file).
WORD wapi_record_permission_file_path_and_name(char* path, WORD path_length, WORD user_index,
                                               const char* record_type, WORD message_type, BOOL privileged,
                                               BOOL create_directory, BOOL check_file);

// Validates and queues one change (debug line and nothing queued for an unknown user,
// message type or record, or a bad record type name).
void wapi_record_permission_save_request(BYTE web_socket_ctrl_index, const char* UserName, const char* RecordType,
                                         const char* MsgType, const char* RecordName, BOOL privileged,
                                         BOOL permission);
// Applies every queued change, batch by batch (a batch: the leading run of one
// message type), flushing the clients and writing each touched database's file after
// each batch. TRUE when anything was queued.
BOOL wapi_record_permission_save_execute();
// Creates (after loading its stored file) or finds the database, widens it to cover
// record_index and sets the record's bits. FALSE when the database table is full.
BOOL wapi_record_permssion_database_write_record(WORD user_index, const char* RecordType, WORD message_type,
                                                 WORD record_index, BOOL privileged, BOOL permission);
// Loads the files of the six message types for the user, record type and folder, for
// every database not yet in memory.
void wapi_record_permission_database_load_from_file(const char* UserName, const char* RecordType, BOOL privileged);
// The same for one message type of any kind: the permission request of a type outside
// those six loads its file too, so that its answer after a restart lists what the unit
// stored (and what a User's change is checked against) rather than nothing.
void wapi_record_permission_database_load_type(const char* UserName, const char* RecordType, WORD message_type,
                                               BOOL privileged);
MEMIDX wapi_record_permission_database_handle(WORD user_index, const char* RecordType, WORD message_type,
                                              BOOL privileged);
// Records with a defined permission.
WORD wapi_record_permission_database_usage(MEMIDX bitmap_object_index);
// Iterates the defined records: 0xFFFF in *record_index starts; the record's name
// ends with byte 4. FALSE when none remains.
BOOL wapi_record_permission_database_scan(MEMIDX bitmap_object_index, WORD message_type, MEMIDX* record_index,
                                          char* RecordName, WORD record_name_length, BOOL* permission);
// Value then mask area into bitmap; ceil(count / 8), 0 when missing or too small.
WORD wapi_record_permssion_database_read(WORD user_index, const char* RecordType, WORD message_type,
                                         BOOL privileged, WORD* start_index, WORD* index_count, BYTE* bitmap,
                                         WORD bitmap_length);
// The two primitives: widen to cover [start_index, start_index + index_count), and
// set one record's bits.
void wapi_record_permission_database_bitmap_allocate(WORD bitmap_index, WORD start_index, DWORD index_count);
void wapi_record_permission_database_bitmap_update(WORD bitmap_index, WORD record_index, BOOL permission);
// Asks the buffer task to write the database's file.
void wapi_record_permission_file_write(const char* path, WORD user_index, const char* RecordType, WORD message_type,
                                       BOOL privileged);
// Whether an Admin has allowed user user_index (1-7) to change record record_index of
// message type message_type: TRUE when the user's Admin databases of that type, under
// any record type name, permit the record and none refuses it; a record no database
// defines is not allowed. The user's stored files not yet in memory are loaded first.
BOOL wapi_record_permission_change_allowed(WORD user_index, WORD message_type, WORD record_index);
// Removes every permission file; folders stay.
void wapi_rpf_clear();

// ---- Web console commands ----

void wapi_record_permission_request(BYTE web_socket_index, const char* AdminName, const char* UserName,
                                    const char* RecordTypeName, const char* MsgType, WORD permission_action,
                                    BOOL immediate);
void wapi_record_permission_save(BYTE web_socket_index, const char* AdminName, const char* UserName,
                                 const char* RecordTypeName, const char* MessageType, const char* RecordName,
                                 WORD action);
void wapi_record_permission_client_update(BYTE web_socket_index, WORD user_index, const char* RecordTypeName,
                                          WORD message_type, WORD record_index, BOOL privileged, BOOL permission,
                                          BOOL immediate);
// "PE", "PC": one PI record (at its "PI", `message_length` bytes up to its ETX); the
// record's length without ETX, 0 when its fields are cut short.
WORD wapi_editor_permission(BYTE web_socket_index, const char* UserName, char* message_buffer, WORD message_length);
WORD wapi_column_permission(BYTE web_socket_index, const char* UserName, char* message_buffer, WORD message_length);
