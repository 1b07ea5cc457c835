namespace lumi { int send_placeholder = 0; }
