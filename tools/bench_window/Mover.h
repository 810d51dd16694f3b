#pragma once
// The reference for the position latency: the least a program can do to move
// its own window on a report. It connects to the tracking server on port
// nPort, reads with recv, takes X and Y of the last whole report of each read
// and moves its window there with one XMoveWindow. Returns when the server
// closes the connection; a process exit status.
int RunMover(int nPort);
