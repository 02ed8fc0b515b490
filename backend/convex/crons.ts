import { cronJobs } from "convex/server";
import { internal } from "./_generated/api";

const crons = cronJobs();

crons.interval("remove expired sign-ins", { hours: 1 }, internal.cleanup.expired, {});

export default crons;
