#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

// The X server connection that Qt opened, or none on another platform (the offscreen platform answers
// for X11 too, without a connection).
xcb_connection_t* x11Connection();

// The atom of name on connection; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name);
