#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/error.hpp>

#include <cstddef>
#include <string_view>

#include "request_head.h"

// Reads a request from bytes in memory as the server reads it from a connection that sends them, each
// read taking at most piece of them, and then closes: so the tests and the fuzz targets read what the
// server reads, through the same reader.
inline void readRequestFrom(std::string_view bytes, size_t piece, RequestBuffer& buffer,
                            RequestReader& reader) {
    boost::asio::io_context loop;
    boost::beast::test::stream connection(loop, bytes);
    connection.read_size(piece);
    connection.close_remote();
    reader.read(connection, buffer, [](boost::beast::error_code) {});
    loop.run();
}
