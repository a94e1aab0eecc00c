// Keeps each library non-empty while its folders are being filled.
