// Stand-in of the debug console's page-type switch until the debug console is built.
#pragma once

// Enables the debug page types whose name starts with `name`. Does nothing here.
void dbg_page_type_enable(const char* name);
