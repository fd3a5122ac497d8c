// Stand-ins of the web console's pages.
#include "web/pages/pages_standin.h"

#include <arpa/inet.h>

#include <strings.h>

#include <cstring>

#include "web/wapi_user.h"
#include "web/web_page.h"
#include "web/web_session.h"

namespace {

void append_text(REQ_OUTPUTS* out, const char* text) { hpg_MemHtmlFile(out, text, text + strlen(text)); }

BOOL standin_page(const char* page, REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list) {
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &in->LocalIpAddr.l, address, sizeof address);
  html_text_ex(out, "%s %s", page, address);
  for (FORM_VARIABLE* node = list; node; node = node->pNext) {
    append_text(out, " ");
    append_text(out, node->pVar);
    if (node->pVal) {
      append_text(out, "=");
      append_text(out, node->pVal);
    }
  }
  append_text(out, "\n");
  return TRUE;
}

bool has_field(FORM_VARIABLE* list, const char* name) {
  for (FORM_VARIABLE* node = list; node; node = node->pNext)
    if (strcasecmp(node->pVar, name) == 0) return true;
  return false;
}

void field_value(FORM_VARIABLE* list, const char* name, char* value, int size) {
  web_get_request_param_one(list, reinterpret_cast<const BYTE*>(name), reinterpret_cast<BYTE*>(value), size);
}

}  // namespace

BOOL login_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  standin_page("login_page_fun", in, out, list);
  char exit_field[16] = "";
  field_value(list, "exit", exit_field, sizeof exit_field);
  if (strcmp(exit_field, "Logout") == 0) {
    char id[WEB_SESSION_ID_SIZE] = "";
    field_value(list, "_se", id, sizeof id);
    if (web_session_close(id)) html_text_ex(out, "session %s ended\n", id);
  }
  return TRUE;
}

BOOL invalid_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  return standin_page("invalid_page_fun", in, out, list);
}

BOOL index_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  standin_page("index_page_fun", in, out, list);
  if (!has_field(list, "au")) return TRUE;
  char user[WEB_PARAM_VALUE_SIZE] = "";
  char password[WEB_PARAM_VALUE_SIZE] = "";
  field_value(list, "au", user, sizeof user);
  field_value(list, "ap", password, sizeof password);
  const int index = wapi_loginuser_index_retrieve(user, password);
  char id[WEB_SESSION_ID_SIZE] = "";
  if (index >= 0 && web_session_open(static_cast<WORD>(index), id))
    html_text_ex(out, "session %s\n", id);
  else
    append_text(out, "login refused\n");
  return TRUE;
}

BOOL custom_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  return standin_page("custom_page_fun", in, out, list);
}
