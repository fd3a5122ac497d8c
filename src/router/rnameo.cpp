// Output build of the names part of the I/O template.
#include "router/rquery_impl.h"

namespace n = routerio::names;
using routerio::NONE;
constexpr bool kRnameoOut = true;

BOOL router_output_create(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  return n::define_message<kRnameoOut>(message, message_length, content_length, source, priority);
}
BOOL router_output_name(char* message, WORD* message_length, WORD content_length, WORD source, WORD priority) {
  return n::name_message<kRnameoOut>(message, message_length, content_length, source, priority);
}
BOOL router_output_local_name(char* message, WORD* message_length, WORD content_length, WORD source,
                            WORD priority) {
  return n::local_message<kRnameoOut>(message, message_length, content_length, source, priority);
}
BOOL router_output_name_migrate(char* message, WORD* message_length, WORD content_length, WORD source,
                              WORD priority) {
  return n::redirect_message<kRnameoOut>(message, message_length, content_length, source, priority);
}
void router_output_name_remove(char* name, char* buffer, WORD buffer_length) {
  n::name_remove<kRnameoOut>(name, buffer, buffer_length);
}
BOOL _router_output_name(const char* router_name, const char* io_name, const char* priority, const char* style_a,
                       const char* style_b, const char* short_label, const char* long_label,
                       const char* short_priority, const char* long_priority, BOOL* change, BOOL* deleted) {
  return n::name_core<kRnameoOut>(router_name, io_name, priority, style_a, style_b, short_label, long_label,
                            short_priority, long_priority, change, deleted);
}
WORD router_output_name_accept(MEMIDX router_index, MEMIDX io_index, const char* short_priority,
                             const char* long_priority) {
  return n::name_accept<kRnameoOut>(router_index, io_index, short_priority, long_priority);
}
BOOL _router_output_local_name(const char* router_name, const char* io_name, const char* area, const char* label,
                             const char* priority, BOOL* change, BOOL* deleted) {
  return n::local_core<kRnameoOut>(router_name, io_name, area, label, priority, change, deleted);
}
WORD router_output_local_name_accept(MEMIDX router_index, MEMIDX io_index, const char* priority) {
  return n::local_accept<kRnameoOut>(router_index, io_index, priority, __func__);
}
void router_output_name_redirect(MEMIDX router_index, MEMIDX io_index) {
  n::name_redirect<kRnameoOut>(router_index, io_index);
}
BOOL router_output_name_configured(MEMIDX router_index, MEMIDX io_index) {
  return n::name_configured<kRnameoOut>(router_index, io_index);
}
void router_output_name_change(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameoOut>(router_index, io_index, n::kBuild<kRnameoOut>.name_change);
}
void router_output_name_refresh(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameoOut>(router_index, io_index, n::kBuild<kRnameoOut>.refresh);
}
void router_output_name_delete(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameoOut>(router_index, io_index, n::kBuild<kRnameoOut>.name_delete);
}
void router_output_name_update(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameoOut>(router_index, io_index, n::kBuild<kRnameoOut>.name_update);
}
void router_output_override_change(MEMIDX router_index, MEMIDX io_index) {
  n::notify<kRnameoOut>(router_index, io_index, n::kBuild<kRnameoOut>.override_change);
}
void router_output_style_change(MEMIDX router_index, MEMIDX io_index, BOOL style_a, BOOL style_b, DEVIDX, TALLY_OBJECT_TYPE) {
  n::style_change<kRnameoOut>(router_index, io_index, style_a, style_b);
}

BOOL set_router_output_name_conditionally2(MEMIDX io_index, const char* short_label, const char* long_label,
                                         WORD priority) {
  return n::name_conditionally2<kRnameoOut>(io_index, short_label, long_label, priority);
}
void set_router_output_name_conditionally(MEMIDX io_index, const char* short_label, const char* long_label) {
  n::name_conditionally2<kRnameoOut>(io_index, short_label, long_label, 0);
}
BOOL set_router_output_label_conditionally(MEMIDX io_index, const char* short_text, WORD short_length,
                                         const char* long_text, WORD long_length) {
  return n::label_conditionally<kRnameoOut>(io_index, short_text, short_length, long_text, long_length);
}
void set_router_output_name(MEMIDX io_index, const char* short_label, const char* long_label) {
  n::set_name<kRnameoOut>(io_index, short_label, long_label);
}

WORD get_router_dest_name(MEMIDX router_index, char* buffer, WORD size, WORD name_type, MEMIDX io_index) {
  return n::source_name<kRnameoOut>(router_index, buffer, size, name_type, io_index);
}
WORD get_router_best_output_name(MEMIDX io_index, char* buffer, WORD size, STYLE* type) {
  return n::best_name<kRnameoOut>(io_index, buffer, size, type);
}
WORD get_router_styled_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style) {
  return n::styled_name<kRnameoOut>(router_index, io_index, buffer, length, style);
}
WORD get_router_styled_output_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE style) {
  return n::styled_name2<kRnameoOut>(router_index, io_index, buffer, length, style);
}
WORD get_router_preferred_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length, STYLE* out,
                                    const STYLE* list, WORD count) {
  return n::preferred_name<kRnameoOut>(router_index, io_index, buffer, length, out, list, count);
}
WORD get_router_preferred_output_name2(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length,
                                     STYLE* out) {
  return n::specified_name<kRnameoOut>(router_index, io_index, buffer, length, STYLE(n::kNoValue), out);
}
WORD get_router_specified_output_name(MEMIDX router_index, MEMIDX io_index, char* buffer, WORD length,
                                    STYLE style) {
  return n::specified_name<kRnameoOut>(router_index, io_index, buffer, length, style, nullptr);
}
WORD get_router_output_style(const char* text) { return n::style_of(text); }
const char* get_router_output_style_code(WORD style) { return n::style_code(style); }

int get_router_output_numeric_level(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  return n::numeric_level<kRnameoOut>(router_index, io_index, name_type);
}
WORD get_router_output_name_and_numeric_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size,
                                            WORD name_type, WORD* level) {
  return n::name_and_numeric_level<kRnameoOut>(router_index, io_index, name, name_size, name_type, level);
}
WORD get_router_output_name_and_level(MEMIDX router_index, MEMIDX io_index, char* name, WORD name_size, char* level,
                                    WORD level_size, WORD name_type) {
  return n::name_and_level<kRnameoOut>(router_index, io_index, name, name_size, level, level_size, name_type);
}
BOOL get_router_numeric_output_and_level(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                       WORD* level) {
  return n::numeric_and_level<kRnameoOut>(router_index, io_index, name_type, number, level);
}
BOOL get_router_numeric_output_and_levelname(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                           char* level, WORD level_size) {
  return n::numeric_and_levelname<kRnameoOut>(router_index, io_index, name_type, number, level, level_size);
}
WORD get_router_numeric_output_and_level2(MEMIDX router_index, MEMIDX io_index, WORD name_type, WORD* number,
                                        WORD* level) {
  return n::numeric_and_level2<kRnameoOut>(router_index, io_index, name_type, number, level);
}
BOOL get_router_output_long_number(MEMIDX router_index, MEMIDX io_index, WORD name_type, DWORD* number) {
  return n::long_number<kRnameoOut>(router_index, io_index, name_type, number);
}

void qmv_router_items(QMV_EACH_ITEM each, void* ctx) {
  if (!each) return;
  n::items<false>(each, ctx);
  n::items<true>(each, ctx);
}
