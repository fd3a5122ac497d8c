// The SC, SA and XD configuration records of existing status devices (expression text,
// intensity and rack location, direct text) and the display intensity shared by the
// display drivers.
#pragma once

#include "qmx_types.h"

constexpr WORD STATDEV_MTYPE_XD = 30;

// Handlers of "SC", "SA" and "XD". message_length (may be null) receives the record
// length, never more than the content. TRUE when accepted (also when nothing changes),
// FALSE when refused.
BOOL sdvtext_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);
BOOL sdvattr_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);
BOOL sdvtext_output(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);

// The device an SC record would change and the text it would give it, changing nothing:
// TRUE when the handler would take the record's text (the record whole within the
// content, message processing on, the text fitting a device, the device one of this
// unit's and its type not switched off). *text points at the text's NUL-terminated
// bytes inside message_buffer; *length (may be null) is the record's length.
BOOL sdvtext_target(const char* message_buffer, WORD messsage_content_length, SDVIDX* index, const char** text,
                    WORD* length);

// Sets rdu_global_intensity to the highest intensity of any device (0 when none), after
// the configuration has been loaded.
void statdev_intensity_init();
// Sets the intensity of the serial displays of room_name and marks them for sending.
void statdev_intensity_global_update(const char* room_name, WORD intensity);
// Writes the per-ID intensity escapes of the marked serial displays of logical_port into
// buffer (buffer_size bytes, terminated); returns the length written.
WORD statdev_intensity_id_string(WORD logical_port, char* buffer, WORD buffer_size);
