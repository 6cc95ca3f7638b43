// No byte-order mark, no charset: read in the encoding of the page that loads it.
var plainMessage = "ข้อความจากสคริปต์ é 😀 €";
