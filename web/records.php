<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tarnel</title>
</head>
<body>
<h1>Tarnel</h1>
<p>This page of the library is not there yet.</p>
</body>
</html>
