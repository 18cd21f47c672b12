// The channel mailboxes as the event loop fills them: a record that finds
// its channel's mailbox full waits in a bounded backlog of that channel,
// in order, and goes into the mailbox as soon as there is room.  A delete
// or a control record must never be lost (a lost DLCX leaves a call up),
// and the event loop must never wait on a busy media thread.
#pragma once

// Backlog records per channel; beyond them a record is refused.
constexpr int MAIL_BACKLOG_MAX = 64;

// Queues len bytes for channel ch's media thread, behind any record of its
// backlog.  0 when sent or held in the backlog; -1 when refused (no
// mailbox, a send error, or a full backlog: logged).
int mailboxPut(int ch, const void* rec, int len);
// Moves backlog records into their mailboxes while there is room (the
// block timer's pass).
void mailboxDrain();
// The records channel ch holds back.
int mailboxHeld(int ch);
// Drops every backlog (tests).
void mailboxReset();
