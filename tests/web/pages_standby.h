// The changeover answer the main page reads, for the page tests (a file of its own: the
// changeover stand-in's event names clash with the configuration hooks' ones).
#pragma once

// This unit is the standby unit of its pair (true) or the active one (false).
void pages_test_set_standby(bool standby);
