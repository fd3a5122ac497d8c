// Input build of the names part of the I/O template.
#include "router/rquery_impl.h"

namespace n = routerio::names;
using routerio::NONE;
constexpr bool kRnameiOut = false;

BOOL router_input_create(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  return n::define_message<kRnameiOut>(message, message_length, content_length, source, priority);
}
BOOL router_input_name(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  return n::name_message<kRnameiOut>(message, message_length, content_length, source, priority);
}
BOOL router_input_local_name(char* message, WORD* message_length, WORD content_length, WORD source,
                            WORD priority) {
  return n::local_message<kRnameiOut>(message, message_length, content_length, source, priority);
}
BOOL router_input_name_migrate(char* message, WORD* message_length, WORD content_length, WORD source,
                              WORD priority) {
  return n::redirect_message<kRnameiOut>(message, message_length, content_length, source, priority);
}
void router_input_name_remove(char* name, char* buffer, WORD buffer_length) {
  n::name_remove<kRnameiOut>(name, buffer, buffer_length);
}
BOOL _router_input_name(const char* router_name, const char* io_name, const char* priority, const char* style_a,
                       const char* style_b, const char* short_label, const char* long_label,
                       const char* short_priority, const char* long_priority, BOOL* change, BOOL* deleted) {
  return n::name_core<kRnameiOut>(router_name, io_name, priority, style_a, style_b, short_label, long_label,
                            short_priority, long_priority, change, deleted);
}
WORD router_input_name_accept(MEMIDX router_index, MEMIDX io_index, const char* short_priority,
                             const char* long_priority) {
  return n::name_accept<kRnameiOut>(router_index, io_index, short_priority, long_priority);
}
BOOL _router_input_local_name(const char* router_name, const char* io_name, const char* area, const char* label,
                             const char* priority, BOOL* change, BOOL* deleted) {
  return n::local_core<kRnameiOut>(router_name, io_name, area, label, priority, change, deleted);
}
WORD router_input_local_name_accept(MEMIDX router_index, MEMIDX io_index, const char* priority) {
  return n::local_accept<kRnameiOut>(router_index, io_index, priority, __func__);
}
void router_input_name_redirect(MEMIDX router_index, MEMIDX io_index) {
  n::name_redirect<kRnameiOut>(router_index, io_index);
}
BOOL router_input_name_configured(MEMIDX router_index, MEMIDX io_index) {
  return n::name_configured<kRnameiOut>(router_index, io_index);
}
void router_input_name_change(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameiOut>(router_index, io_index, n::kBuild<kRnameiOut>.name_change);
}
void router_input_name_refresh(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameiOut>(router_index, io_index, n::kBuild<kRnameiOut>.refresh);
}
void router_input_name_delete(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameiOut>(router_index, io_index, n::kBuild<kRnameiOut>.name_delete);
}
void router_input_name_update(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameiOut>(router_index, io_index, n::kBuild<kRnameiOut>.name_update);
}
void router_input_override_change(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameiOut>(router_index, io_index, n::kBuild<kRnameiOut>.override_change);
}
void router_input_style_change(MEMIDX router_index, MEMIDX io_index, BOOL style_a, BOOL style_b, DEVIDX, TALLY_OBJECT_TYPE) {
  n::style_change<kRnameiOut>(router_index, io_index, style_a, style_b);
}

BOOL set_router_input_name_conditionally2(MEMIDX io_index, const char* short_label, const char* long_label,
                                         WORD priority) {
  return n::name_conditionally2<kRnameiOut>(io_index, short_label, long_label, priority);
}
void set_router_input_name_conditionally(MEMIDX io_index, const char* short_label, const char* long_label) {
  n::name_conditionally2<kRnameiOut>(io_index, short_label, long_label, 0);
}
BOOL set_router_input_label_conditionally(MEMIDX io_index, const char* short_text, WORD short_length,
                                         const char* long_text, WORD long_length) {
  return n::label_conditionally<kRnameiOut>(io_index, short_text, short_length, long_text, long_length);
}
void set_router_input_name(MEMIDX io_index, const char* short_label, const char* long_label) {
  n::set_name<kRnameiOut>(io_index, short_label, long_label);
}

WORD get_router_source_name(MEMIDX router_index, char* buffer, WORD size, WORD name_type, MEMIDX io_index) {
  return n::source_name<kRnameiOut>(router_index, buffer, size, name_type, io_index);
}
WORD get_router_best_input_name(MEMIDX io_index, char* buffer, WORD size, STYLE* type) {
  return n::best_name<kRnameiOut>(io_index, buffer, size, type);
}
WORD get_router_styled_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style) {
  return n::styled_name<kRnameiOut>(router_index, io_index, buffer, length, style);
}
WORD get_router_styled_input_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style) {
  return n::styled_name2<kRnameiOut>(router_index, io_index, buffer, length, style);
}
WORD get_router_preferred_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE* out,
                                    const STYLE* list, WORD count) {
  return n::preferred_name<kRnameiOut>(router_index, io_index, buffer, length, out, list, count);
}
WORD get_router_preferred_input_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length,
                                     STYLE* out) {
  return n::specified_name<kRnameiOut>(router_index, io_index, buffer, length, STYLE(n::kNoValue), out);
}
WORD get_router_specified_input_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length,
                                    STYLE style) {
  return n::specified_name<kRnameiOut>(router_index, io_index, buffer, length, style, nullptr);
}
WORD get_router_input_style(const char* text) { return n::style_of(text); }
const char* get_router_input_style_code(WORD style) { return n::style_code(style); }

int get_router_input_numeric_level(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  return n::numeric_level<kRnameiOut>(router_index, io_index, name_type);
}
WORD get_router_input_name_and_numeric_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size,
                                            WORD name_type, WORD* level) {
  return n::name_and_numeric_level<kRnameiOut>(router_index, io_index, name, name_size, name_type, level);
}
WORD get_router_input_name_and_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size, char* level,
                                    WORD level_size, WORD name_type) {
  return n::name_and_level<kRnameiOut>(router_index, io_index, name, name_size, level, level_size, name_type);
}
BOOL get_router_numeric_input_and_level(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                       WORD* level) {
  return n::numeric_and_level<kRnameiOut>(router_index, io_index, name_type, number, level);
}
BOOL get_router_numeric_input_and_levelname(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                           char* level, WORD level_size) {
  return n::numeric_and_levelname<kRnameiOut>(router_index, io_index, name_type, number, level, level_size);
}
WORD get_router_numeric_input_and_level2(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                        WORD* level) {
  return n::numeric_and_level2<kRnameiOut>(router_index, io_index, name_type, number, level);
}
BOOL get_router_input_long_number(MEMIDX router_index, MEMIDX io_index, WORD name_type, DWORD* number) {
  return n::long_number<kRnameiOut>(router_index, io_index, name_type, number);
}

BOOL router_input_reentry(MEMIDX io_index, BOOL write, BOOL value, BOOL* change) {
  return n::input_reentry(io_index, write, value, change);
}
