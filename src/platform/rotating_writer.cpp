#include "platform/rotating_writer.h"

// Placeholder until the rotating writer lands.
struct RotatingWriter::Impl {};
RotatingWriter::RotatingWriter(RotatingWriterOptions) : impl_(std::make_unique<Impl>()) {}
RotatingWriter::~RotatingWriter() = default;
Status RotatingWriter::write(std::string_view) { return Status::Error("not implemented"); }
