// Stand-ins for the handlers of areas not built yet (see cfg_standins.h).
#include "cfg_standins.h"

#include <mutex>

namespace {

std::mutex standin_mutex;
CFG_STANDIN_CALL standin_last{"", 0, 0, 0, 0};

void record(const char* handler, WORD length, WORD source, WORD priority) {
  std::lock_guard<std::mutex> lock(standin_mutex);
  const DWORD calls = standin_last.calls + 1;
  standin_last = CFG_STANDIN_CALL{handler, length, source, priority, calls};
}

BOOL create(const char* handler, WORD* message_length, WORD content_length, WORD source, WORD priority,
            bool consumes) {
  record(handler, content_length, source, priority);
  if (message_length) *message_length = consumes ? content_length : 0;
  return TRUE;
}

void remove(const char* handler, char* message_buffer, WORD message_buffer_length) {
  record(handler, message_buffer_length, 0, 0);
  if (message_buffer && message_buffer_length > 0) message_buffer[0] = '\0';
}

}  // namespace

CFG_STANDIN_CALL cfg_standin_last_call() {
  std::lock_guard<std::mutex> lock(standin_mutex);
  return standin_last;
}

#define CFG_STANDIN_CREATE(H, CONSUMES)                                                            \
  BOOL cfg_standin_##H(char*, WORD* message_length, WORD messsage_content_length, WORD message_source, \
                       WORD message_priority) {                                                   \
    return create(#H, message_length, messsage_content_length, message_source, message_priority, CONSUMES); \
  }
#define CFG_STANDIN_REMOVE(H)                                                     \
  void cfg_standin_##H(char*, char* message_buffer, WORD message_buffer_length) { \
    remove(#H, message_buffer, message_buffer_length);                           \
  }

CFG_STANDIN_CREATE(router_create, true)
CFG_STANDIN_CREATE(dio5311_port_create, true)
CFG_STANDIN_CREATE(router_output_name, true)
CFG_STANDIN_CREATE(router_input_name, true)
CFG_STANDIN_CREATE(router_input_create, true)
CFG_STANDIN_CREATE(router_output_create, true)
CFG_STANDIN_CREATE(qmx_interface_no_assign, true)
CFG_STANDIN_CREATE(signal_create, true)
CFG_STANDIN_CREATE(statdev_create, true)
CFG_STANDIN_CREATE(sdvtext_create, true)
CFG_STANDIN_CREATE(sdvattr_create, true)
CFG_STANDIN_CREATE(vc_create, true)
CFG_STANDIN_CREATE(router_control, true)
CFG_STANDIN_CREATE(TCPIP_address_create, true)
CFG_STANDIN_CREATE(clock_time_request, false)
CFG_STANDIN_CREATE(clock_time_set, true)
CFG_STANDIN_CREATE(sdvtext_output, true)
CFG_STANDIN_CREATE(clock_date_set, true)
CFG_STANDIN_CREATE(clock_date_request, false)
CFG_STANDIN_CREATE(clock_create, true)
CFG_STANDIN_CREATE(gpiport_port_create, true)
CFG_STANDIN_CREATE(web_user_name_pass, true)
CFG_STANDIN_CREATE(webconsole_info_store, true)
CFG_STANDIN_CREATE(vs_create, true)
CFG_STANDIN_CREATE(tally_type_create, true)
CFG_STANDIN_CREATE(router_name_migrate, true)
CFG_STANDIN_CREATE(router_input_name_migrate, true)
CFG_STANDIN_CREATE(router_output_name_migrate, true)
CFG_STANDIN_CREATE(gpiport_device_type, true)
CFG_STANDIN_CREATE(router_output_local_name, true)
CFG_STANDIN_CREATE(router_input_local_name, true)
CFG_STANDIN_CREATE(gpiport_input_name_define, true)
CFG_STANDIN_CREATE(wapi_user_option, true)
CFG_STANDIN_CREATE(private_data_store, true)
CFG_STANDIN_REMOVE(router_output_name_remove)
CFG_STANDIN_REMOVE(router_input_name_remove)
CFG_STANDIN_REMOVE(signal_message_remove)
CFG_STANDIN_REMOVE(web_user_name_pass_remove)
CFG_STANDIN_REMOVE(webconsole_info_remove)
CFG_STANDIN_REMOVE(private_data_remove)

#undef CFG_STANDIN_CREATE
#undef CFG_STANDIN_REMOVE
