// Stand-ins of the web console's pages.
#include "web/pages/pages_standin.h"

#include <arpa/inet.h>

#include <cstring>

#include "web/web_page.h"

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

}  // namespace

BOOL login_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  return standin_page("login_page_fun", in, out, list);
}

BOOL invalid_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  return standin_page("invalid_page_fun", in, out, list);
}

BOOL index_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  return standin_page("index_page_fun", in, out, list);
}

BOOL custom_page_fun(REQ_INPUTS* in, REQ_OUTPUTS* out, FORM_VARIABLE* list, void*) {
  return standin_page("custom_page_fun", in, out, list);
}
