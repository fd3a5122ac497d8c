// Configuration folders: the folder commands of the setup console's field 15 (select
// the folder the unit starts in, rename, copy, delete), the checks the root-file code
// uses, and the folder list in the command syntax. Every folder named in a command is a
// folder directly in the base folder, "/home/" or, with the option use_multi_partition,
// "/home/QMXCFG/" (both under the root folder). The operations are file-system calls;
// names that could reach outside the base folder are refused.
#pragma once

#include "qmx_types.h"

constexpr size_t SETUPQMX_CFD_ARG_MAX = 99;  // characters of one command's argument

// What a name may be used for; each has its own length limit (the longer base folder
// leaves less room).
enum SETUPQMX_CFD_USE { CFD_USE_SELECT, CFD_USE_RENAME, CFD_USE_COPY_NEW, CFD_USE_DELETE };

// TRUE when `name` is a usable folder name: not empty, not ".", no "/", "\\" or "..",
// no control or shell characters, and within the use's limit. A refused name is a
// WARNING report.
BOOL SetupQMX_cfd_name_valid(const char* name, SETUPQMX_CFD_USE use);

// The folder operations on names in the base folder; TRUE when done. Rename refuses an
// existing destination; copy makes dst and copies the regular files of src whose names
// hold a dot (an existing dst is used as it is); delete removes the folder and all in it.
BOOL SetupQMX_cfd_rename(const char* src, const char* dst);
BOOL SetupQMX_cfd_copy(const char* src, const char* dst);
BOOL SetupQMX_cfd_delete(const char* src);

// TRUE when the path cfd is an existing directory and, when checkfile is a non-empty
// name, cfd/checkfile exists (that path at most 99 characters).
BOOL SetupQMX_cfd_check(const char* cfd, const char* checkfile);
// Makes the directory `path` (one level) when it is a non-empty path that is not an
// existing directory; a failure is a WARNING report naming the folder.
void SetupQMX_cfd_newfolder(const char* path);

// A device-set message that does not address the unit: its data holds fields directly
// ("NN:value" NUL ...); field 15 carries the folder commands. Nothing is sent back.
void SetupQMX_select_config_folder(DWORD remote_ipaddress, WORD remote_port, const BYTE* data, WORD length,
                                   BOOL selected);

// The folder list of `path`: "15:0101<current>" then ",0101<name>" for every other
// folder, and a NUL (only the NUL when there is no folder). Bounded by *buflen; *bufidx
// grows and *buflen shrinks by what is written. The bytes written, NUL included; -1
// (nothing more written) when the list does not fit, the path is empty or level is above 6.
int find_and_send_config_folders(char* buffer, WORD* buflen, WORD* bufidx, const char* path, int level);

// Seams: the last step of the root-file writer (rename(2) of the written temporary file
// over the root file), and the restart after a select (watchdog_reboot).
extern int (*SetupQMX_rootfile_commit)(const char* temporary, const char* root_file);
extern void (*SetupQMX_reboot)();
