namespace lumi { int remote_placeholder = 0; }
