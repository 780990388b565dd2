namespace orvane { int backend_placeholder_ = 0; }
