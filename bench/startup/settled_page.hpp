#pragma once
// The start of the bench hosts' page scripts: waits until the start-up
// sequence has settled and the entry animations are over.

inline constexpr const char* kWaitUntilSettled = R"JS(
const $ = (id) => document.getElementById(id);
const settled = () => $("play").textContent.trim() !== "…" && !$("news").textContent.includes("Chargement");
const start = Date.now();
while (!settled()) {
  if (Date.now() - start > 30000) throw new Error("the start-up sequence did not settle");
  await new Promise((r) => setTimeout(r, 50));
}
await new Promise((r) => setTimeout(r, 2500));
)JS";
