// Until the unit network's update queues are built: the queue operations the transmit
// pass calls find every queue empty and every refresh finished, and the local shutdown
// that a received "ZKILL" asks for acts on the node table directly.
#include "net/vidiru.h"
#include "net/vidiru_conn.h"

WORD vidiru_dimsg_update_execute(WORD, char*, WORD) { return 0; }
WORD vidiru_xpt_update_execute(WORD, char*, WORD) { return 0; }
WORD vidiru_msg_update_execute(WORD, char*, WORD) { return 0; }
WORD vidiru_sdr_update_execute(WORD, char*, WORD) { return 0; }
WORD vidiru_xpt_update_refresh(WORD, MEMIDX*) { return VIDIRU_REFRESH_DONE; }
WORD vidiru_xpt_background_refresh(WORD, MEMIDX*) { return VIDIRU_REFRESH_DONE; }
WORD vidiru_signal_update_refresh(WORD, MEMIDX*) { return VIDIRU_REFRESH_DONE; }
WORD vidiru_sdr_update_refresh(WORD, SDVIDX*) { return VIDIRU_REFRESH_DONE; }
WORD vidiru_output_request_refresh(WORD, MEMIDX*) { return VIDIRU_REFRESH_DONE; }
void vidiru_output_request_transmit() {}

// Every other node is told to go: its transmit task says "ZGONE" and ends.
void vidiru_local_netdevice_shutdown() {
  _rws_lockw(&rws_remote_update, __FILE__, __LINE__);
  for (WORD node = vidiru_ip_list.start; node < VIDIRU_NODES; node = vidiru_node[node].ip_list.next) {
    if (is_my_node(node) == NODENOTMINE) {
      vidiru_node[node].request_flag.kil = true;
      vidiru_post_tx_task(node);
    }
    if (vidiru_node[node].ip_list.next == node) break;
  }
  _rws_unlockw(&rws_remote_update, __FILE__, __LINE__);
}
