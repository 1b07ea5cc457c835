namespace lumi { int receive_placeholder = 0; }
