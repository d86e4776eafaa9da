#pragma once

// Whether the probe file name could be created and written as a run creates it (fopen "wb+"),
// found out without creating, truncating or writing anything: 0 when it could, otherwise the errno
// the creation would fail with.
int reasonOutputFileCannotBeCreated(const char* name);
